// A path as the platform layer's calls take it: the system's bytes on POSIX, UTF-8 on
// Windows (whose paths are wide).
#pragma once
#include <filesystem>
#include <string>

namespace qov::pack {

inline std::string system_path(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

// The path of a name in that form.
inline std::filesystem::path path_of(const std::string& name) {
#if defined(_WIN32)
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

}  // namespace qov::pack
