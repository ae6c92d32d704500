// make_fuzz_seeds DIR: writes the seed corpora of the fuzzing targets into
// DIR/header_walk, DIR/decoder and DIR/whole_run, made with the archive writer and the
// compressor: members stored, compressed at several levels and block sizes, garbled,
// directories, text, long names and comments, extended headers, a built-in command
// line, a damaged member and a damaged header; self-extractors of PE and DOS images;
// an archive with Unix records (modes, times, links inside and outside the install
// directory, a damaged record), whose seeds are named seed-unix-NN; a member whose
// all-zero main lists keep the table before them; and a solid archive (chained
// members, a stored one that begins the next chain, a garbled one in the middle of a
// chain), whose seeds are named seed-solid-NN.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/stream_builder.h"
#include "harness.h"
#include "pack/archive_writer.h"
#include "pack/chain_queue.h"
#include "pack/encode/compressor.h"
#include "pack/sfx.h"
#include "support/fake_services.h"
#include "support/synthetic_images.h"

namespace {

namespace fs = std::filesystem;
using qov::pack::ArchiveBuilder;
using qov::pack::Bytes;
using qov::pack::MemberSpec;

Bytes text(size_t size) {
    static const char* const kWords[] = {"install ", "the ", "file ", "archive ", "of ", "\n", "setup ", "a "};
    std::string s;
    for (unsigned k = 0; s.size() < size; k = k * 1103515245 + 12345) s += kWords[(k >> 16) % 8];
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

Bytes noise(size_t size) {
    Bytes b(size);
    uint32_t x = 2463534242u;
    for (auto& c : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<uint8_t>(x);
    }
    return b;
}

MemberSpec compressed(std::string name, const Bytes& plain, int level, unsigned block, const char* password = nullptr) {
    MemberSpec m;
    m.name = std::move(name);
    m.method = 1;
    m.original = plain;
    m.data = qov::pack::compress(plain.data(), plain.size(), {level, block});
    if (password) {
        m.garble_modifier = 0x5A;
        qov::pack::garble(m.data, password, m.garble_modifier);
        m.flags = qov::kFlagGarbled | qov::kFlagSlashPaths;
    }
    m.timestamp = qov::pack::dos_timestamp(2024, 5, 6, 7, 8, 10);
    return m;
}

std::vector<Bytes> archives() {
    std::vector<Bytes> out;
    out.push_back(ArchiveBuilder().main().member(qov::pack::file_member("README.TXT", "hello\n")).end().bytes());
    {
        qov::pack::MainSpec main;
        main.comment = "))-y -m\nWelcome to the installer\n";
        MemberSpec t = compressed("doc/guide.txt", text(30000), 6, 65536);
        t.file_type = qov::kTypeText;
        MemberSpec ro = qov::pack::file_member("bin/tool", "#!/bin/sh\necho hi\n");
        ro.file_mode = qov::kAttrReadOnly;
        out.push_back(ArchiveBuilder()
                          .main(main)
                          .member(qov::pack::directory_member("doc"))
                          .member(t)
                          .member(qov::pack::directory_member("bin"))
                          .member(ro)
                          .end()
                          .bytes());
    }
    out.push_back(ArchiveBuilder()
                      .main()
                      .member(compressed("a.bin", noise(3000), 1, 100))
                      .member(compressed("sub/b.txt", text(60000), 9, 7))
                      .member(compressed("sub/c.txt", text(500), 6, 65536, "fuzz"))
                      .end()
                      .bytes());
    {
        MemberSpec m = qov::pack::file_member("x/../../escape.txt", "no");
        MemberSpec abs = qov::pack::file_member("/abs/C:\\path.txt", "no");
        MemberSpec ext = qov::pack::file_member("ext.dat", "data");
        ext.extended_headers = {Bytes{1, 2, 3}, Bytes(40, 7)};
        ext.comment = std::string(300, 'c');
        MemberSpec foreign = qov::pack::file_member("unix/\xE9name", "foreign");
        foreign.host_os = 2;
        MemberSpec bad = compressed("bad.bin", text(5000), 6, 1000);
        bad.data[bad.data.size() / 2] ^= 0x55;
        out.push_back(ArchiveBuilder().main().member(m).member(abs).member(ext).member(foreign).member(bad).end().bytes());
    }
    {
        MemberSpec broken = qov::pack::file_member("HDR.TXT", "x");
        broken.faults.body_crc = 0x12345678;
        out.push_back(ArchiveBuilder().main().member(qov::pack::file_member("OK.TXT", "ok")).member(broken).end().bytes());
    }
    return out;
}

// Blocks whose all-zero main list keeps the table before it, read with no bits: the
// fresh decoder's, then the flat code of the block before. Their symbols read the
// next header's size field, whose top bits the flat code gives as literal 0.
qov::fuzz::DecoderInput kept_table_member() {
    using namespace qov::test;
    const BlockCodes flat;
    const CanonicalCode pre = canonical_code(flat.pre);
    const CanonicalCode main_code = canonical_code(flat.main);
    const CanonicalCode position = canonical_code(flat.position);
    qov::pack::BitWriter w;
    uint32_t size = 0;
    const auto keeping_block = [&](unsigned symbols) {
        w.put(symbols, 16);
        put_aux_lengths(w, flat.pre, kSkipAt);
        w.put(3, kMainCount);
        for (int k = 0; k < 3; ++k) put_symbol(w, pre, 0);  // one zero length each
        put_aux_lengths(w, flat.position, kNoSkipField);
        size += symbols;
    };
    const auto block_of_codes = [&](unsigned symbols) {
        put_block_header(w, static_cast<uint16_t>(symbols), flat);
        for (unsigned k = 0; k < symbols; ++k) {
            const Token t = k % 4 ? literal(static_cast<uint8_t>('a' + k % 26)) : match(5, k);
            put_token(w, main_code, position, t);
            size += t.symbol < 256 ? 1 : t.symbol - 253;
        }
    };
    keeping_block(50);
    block_of_codes(40);
    keeping_block(30);
    block_of_codes(10);
    qov::fuzz::DecoderInput in;
    in.data = w.finish();
    in.original_size = size;
    return in;
}

// Modes, times and links: a directory that forbids writing, special bits, a link to
// "..", a file behind it, links that escape, a damaged record, a longer record and a
// record behind a foreign extended header.
Bytes unix_archive() {
    using qov::UnixType;
    auto with = [](MemberSpec m, UnixType type, uint16_t mode, int64_t seconds) {
        m.extended_headers.push_back(qov::pack::unix_record_block({type, mode, seconds, 123456789}));
        return m;
    };
    MemberSpec damaged = with(qov::pack::file_member("app/damaged", "x"), UnixType::kRegular, 0644, 0);
    damaged.faults.damaged_extended = {0};
    MemberSpec longer = with(qov::pack::file_member("app/longer", "y"), UnixType::kRegular, 0600, 1);
    longer.extended_headers[0].insert(longer.extended_headers[0].end(), 20, 0xEE);
    MemberSpec foreign_first = qov::pack::file_member("app/second", "z");
    foreign_first.extended_headers = {Bytes(70, 'Q')};
    foreign_first = with(foreign_first, UnixType::kRegular, 0755, 2);
    return ArchiveBuilder()
        .main()
        .member(with(qov::pack::directory_member("app"), UnixType::kDirectory, 0555, -100))
        .member(with(qov::pack::directory_member("app/sub"), UnixType::kDirectory, 0700, 5))
        .member(with(qov::pack::file_member("app/run", "#!/bin/sh\n"), UnixType::kRegular, 04755, 4102444800))
        .member(with(qov::pack::file_member("app/sub/up", ".."), UnixType::kSymbolicLink, 0777, 3))
        .member(with(qov::pack::file_member("app/sub/up/x", "through"), UnixType::kRegular, 0644, 3))
        .member(with(qov::pack::file_member("app/esc", "../../x"), UnixType::kSymbolicLink, 0777, 3))
        .member(with(qov::pack::file_member("app/abs", "/etc"), UnixType::kSymbolicLink, 0777, 3))
        .member(with(qov::pack::file_member("app/run2", "run"), UnixType::kSymbolicLink, 0777, 3))
        .member(damaged)
        .member(longer)
        .member(foreign_first)
        .end()
        .bytes();
}

// Two chains of text members, cut by a stored member of noise; the third member is
// garbled with the whole-run target's password. Members that are not *.TXT are left
// out by the target's selection, so that later ones of their chain need them decoded.
Bytes solid_archive() {
    const char* const names[] = {"CHAIN/M0.TXT", "CHAIN/M1.DAT", "CHAIN/M2.TXT", "CHAIN/M3.DAT",
                                 "CHAIN/M4.TXT", "CHAIN/N0.BIN", "CHAIN/N1.TXT", "CHAIN/N2.DAT"};
    std::vector<Bytes> plain;
    for (size_t k = 0; k < std::size(names); ++k) {
        Bytes t = text(600 + 150 * k);
        t[k] = static_cast<uint8_t>('0' + k);
        plain.push_back(k == 5 ? noise(300) : t);
    }
    const std::vector<qov::pack::ChainMemberResult> chain = qov::pack::compress_chain(plain, {6, qov::kMaxBlockSymbols});
    ArchiveBuilder b;
    b.main();
    MemberSpec dir = qov::pack::directory_member("CHAIN");
    dir.extended_headers.push_back(qov::pack::unix_record_block({qov::UnixType::kDirectory, 0755, 7, 0}));
    b.member(dir);
    for (size_t k = 0; k < plain.size(); ++k) {
        MemberSpec m;
        m.name = names[k];
        m.method = chain[k].compressed ? 1 : 0;
        m.original = plain[k];
        m.data = chain[k].data;
        m.timestamp = qov::pack::dos_timestamp(2024, 5, 6, 7, 8, 10);
        if (k == 2) {
            m.garble_modifier = 0x33;
            qov::pack::garble(m.data, "fuzz", m.garble_modifier);
            m.flags = qov::kFlagGarbled | qov::kFlagSlashPaths;
        }
        m.extended_headers.push_back(qov::pack::unix_record_block(
            {qov::UnixType::kRegular, 0644, 8, 0, static_cast<uint8_t>(chain[k].chained ? qov::kUnixChained : 0)}));
        b.member(m);
    }
    return b.end().bytes();
}

void write(const fs::path& dir, int& n, const Bytes& bytes, const char* prefix = "seed-") {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d", prefix, n++);
    qov::pack::write_file(dir / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path top = argv[1];
    for (const char* target : {"header_walk", "decoder", "whole_run"}) fs::create_directories(top / target);

    int n = 0;
    for (const Bytes& a : archives()) {
        write(top / "header_walk", n, qov::test::installer_in_memory(a));
        write(top / "header_walk", n, a);
    }
    // Self-extractors of other images: a PE image with its trailer, and a DOS image
    // with the archive straight behind it.
    {
        const Bytes a = archives()[0];
        write(top / "header_walk", n, qov::pack::join_sfx(qov::test::pe_image({}), a));
        Bytes dos = qov::test::mz_image(700);
        dos.insert(dos.end(), a.begin(), a.end());
        write(top / "header_walk", n, dos);
    }

    n = 0;
    for (int level : {1, 6, 9})
        for (unsigned block : {5u, 65536u}) {
            qov::fuzz::DecoderInput in;
            const Bytes plain = level == 1 ? noise(2000) : text(40000);
            in.data = qov::pack::compress(plain.data(), plain.size(), {level, block});
            in.original_size = static_cast<uint32_t>(plain.size());
            write(top / "decoder", n, qov::fuzz::encode_decoder_input(in));
        }
    {
        qov::fuzz::DecoderInput in;
        const Bytes plain = text(10000);
        in.data = qov::pack::compress(plain.data(), plain.size(), {6, 300});
        in.original_size = static_cast<uint32_t>(plain.size());
        in.garbled = true;
        in.password = "pw\xF0";
        in.modifier = 0x21;
        qov::pack::garble(in.data, in.password, in.modifier);
        write(top / "decoder", n, qov::fuzz::encode_decoder_input(in));
        in.garbled = false;
        in.original_size = 0xFFFFFFFF;  // claims far more than it holds
        in.extra_size = 40;
        write(top / "decoder", n, qov::fuzz::encode_decoder_input(in));
    }
    write(top / "decoder", n, qov::fuzz::encode_decoder_input(kept_table_member()));

    n = 0;
    const qov::fuzz::RunChoice choices[] = {{0, 0, 1}, {1, 0, 0}, {2, 0, 0}, {3, 0x40, 0},
                                            {4, 0x01, 0x20}, {5, 0x41, 0x80}, {6, 0x03, 0x21}, {4, 0x00, 0x73}};
    const std::vector<Bytes> all = archives();
    for (size_t k = 0; k < all.size(); ++k)
        for (size_t c = k % 2; c < std::size(choices); c += 2) {
            Bytes input = {choices[c].command, choices[c].switches, choices[c].answers};
            const Bytes file = qov::test::installer_in_memory(all[k]);
            input.insert(input.end(), file.begin(), file.end());
            write(top / "whole_run", n, input);
        }
    // Runs over the files a first run extracted: overwritten, replaced after a question,
    // kept by N, updated, tested first.
    const qov::fuzz::RunChoice over_existing[] = {{4, 0x01, 0x08}, {4, 0x00, 0x09}, {4, 0x04, 0x08}, {6, 0x09, 0x0A}};
    for (size_t k = 0; k < all.size(); ++k) {
        const qov::fuzz::RunChoice& c = over_existing[k % std::size(over_existing)];
        Bytes input = {c.command, c.switches, c.answers};
        const Bytes file = qov::test::installer_in_memory(all[k]);
        input.insert(input.end(), file.begin(), file.end());
        write(top / "whole_run", n, input);
    }

    // The archive with Unix records under every choice, so that links are made too, and
    // over a first run's files, so that links meet names already there.
    const Bytes unix_file = qov::test::installer_in_memory(unix_archive());
    n = 0;
    write(top / "header_walk", n, unix_file, "seed-unix-");
    write(top / "header_walk", n, unix_archive(), "seed-unix-");
    n = 0;
    for (size_t first : {size_t{1}, size_t{0}})
        for (size_t c = first; c < std::size(choices); c += 2) {
            Bytes input = {choices[c].command, choices[c].switches, choices[c].answers};
            input.insert(input.end(), unix_file.begin(), unix_file.end());
            write(top / "whole_run", n, input, "seed-unix-");
        }
    for (const qov::fuzz::RunChoice& c : {over_existing[0], over_existing[1]}) {
        Bytes input = {c.command, c.switches, c.answers};
        input.insert(input.end(), unix_file.begin(), unix_file.end());
        write(top / "whole_run", n, input, "seed-unix-");
    }

    // The solid archive under every choice and over a first run's files.
    const Bytes solid_file = qov::test::installer_in_memory(solid_archive());
    n = 0;
    write(top / "header_walk", n, solid_file, "seed-solid-");
    write(top / "header_walk", n, solid_archive(), "seed-solid-");
    n = 0;
    for (const qov::fuzz::RunChoice& c : choices) {
        for (uint8_t selection : {uint8_t{0}, uint8_t{0x10}}) {
            Bytes input = {c.command, c.switches, static_cast<uint8_t>(c.answers | selection)};
            input.insert(input.end(), solid_file.begin(), solid_file.end());
            write(top / "whole_run", n, input, "seed-solid-");
        }
    }
    for (const qov::fuzz::RunChoice& c : over_existing) {
        Bytes input = {c.command, c.switches, c.answers};
        input.insert(input.end(), solid_file.begin(), solid_file.end());
        write(top / "whole_run", n, input, "seed-solid-");
    }
    return 0;
}
