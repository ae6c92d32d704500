// qovpack: makes self-extracting files.
int main() { return 0; }
