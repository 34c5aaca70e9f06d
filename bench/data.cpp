/*
 * Builds the benchmark data set and verifies it. A fixed-seed generator writes a plain profile
 * text, and the profile library rewrites it with checksum lines. A copy of that file is rewritten
 * encoded, and both files are loaded back and checked against the generated counts. benchData and
 * benchHeadersPath compute their paths once per process and may reuse files from an earlier run.
 * benchReadLines and benchKeyTexts turn a saved file into the lines and "name=value" texts the
 * benchmarks feed to the line functions.
 */
#include "data.h"

#include "profile/context.h"
#include "profile/loadsave.h"
#include "profile/operations.h"
#include "support/splitmix.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The same everywhere, so the data never changes.
using Rng = SplitMix64;

// Characters that every reader under test takes as plain value text: no
// comment, section or delimiter characters of any of them, and none that
// the profile reader refuses.
constexpr char VALUE_CHARS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/,+()";
constexpr char NAME_CHARS[] = "abcdefghijklmnopqrstuvwxyz";

// count is the number of usable characters, one less than the array size, so the terminating zero
// is never picked.
void appendRandom(std::string &out, Rng &rng, const char *chars, size_t count, int length) {
    for (int i = 0; i < length; ++i) out += chars[rng.next() % count];
}

// A value of 40 to 120 characters with single blanks inside (never at either
// end, never two in a row), so that loading keeps it exactly.
void appendValue(std::string &out, Rng &rng) {
    // Starting previous as a blank forbids a blank at position 0, and the i != length - 1 test
    // keeps the last character from being one; elsewhere a blank has a one in eight chance.
    int length = rng.between(BENCH_VALUE_MIN, BENCH_VALUE_MAX);
    char previous = ' ';
    for (int i = 0; i < length; ++i) {
        bool blank = previous != ' ' && i != length - 1 && rng.next() % 8 == 0;
        previous = blank ? ' ' : VALUE_CHARS[rng.next() % (sizeof VALUE_CHARS - 1)];
        out += previous;
    }
}

std::string plainText(const std::string &path) {
    // A fixed seed makes every run produce the same bytes; the reserve of 20u << 20 = 20,971,520
    // bytes holds the whole text without reallocating.
    Rng rng{0x6B76696E69743634ull};
    std::string text;
    text.reserve(20u << 20);
    // The header starts with the "[S-y-S-t-E-m " prefix that benchKeyTexts skips, and it records
    // the file's own path.
    text += "[S-y-S-t-E-m 1]\nFILENAME = " + path +
            "\nNUMSECTION = " + std::to_string(BENCH_SECTIONS) + "\n";
    for (int s = 0; s < BENCH_SECTIONS; ++s) {
        // The index s keeps section names unique. For example, s = 205 gives a header like
        // "[Sec205_abcd 3.5]".
        text += "\n[Sec" + std::to_string(s) + "_";
        appendRandom(text, rng, NAME_CHARS, sizeof NAME_CHARS - 1, rng.between(4, 16));
        text += " " + std::to_string(rng.between(1, 9)) + "." + std::to_string(s % 100) + "]\n";
        for (int k = 0; k < BENCH_KEYS_PER_SECTION; ++k) {
            // The "_k" suffix keeps key names unique within a section, whatever letters were
            // drawn.
            appendRandom(text, rng, NAME_CHARS, sizeof NAME_CHARS - 1, rng.between(3, 12));
            text += "_" + std::to_string(k) + " = ";
            appendValue(text, rng);
            text += "\n";
        }
    }
    return text;
}

bool writeText(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose is checked too, so an error that only shows when the stream is flushed still fails
    // the write.
    return std::fclose(f) == 0 && ok;
}

// Opens the file "r+" and closes it with the given save flags, so the
// library itself writes the "CSUM" lines (and the encoding).
bool rewrite(int32_t context, const std::string &path, uint32_t saveFlags, std::string *error) {
    ProfileFile *file = nullptr;
    uint32_t status = profileOpenFile(context, path.c_str(), PROFILE_OPEN_UPDATE, &file, 0, 0);
    // Close runs only after a successful open. A status from either call ends up in the same error
    // message.
    if (status == 0) status = profileCloseFile(&file, saveFlags, 0);
    if (status != 0) *error = "rewriting " + path + " failed with " + std::to_string(status);
    return status == 0;
}

// Loads the file and checks the section count and a few sections.
bool check(int32_t context, const std::string &path, uint32_t openFlags, std::string *error) {
    ProfileFile *file = nullptr;
    uint32_t status =
        profileOpenFile(context, path.c_str(), PROFILE_OPEN_READ, &file, openFlags, 0);
    if (status != 0) {
        *error = "loading " + path + " failed with " + std::to_string(status);
        return false;
    }
    // The loop stops at the first mismatch. For each ordinary section, the checksum the library
    // recomputes must equal the one stored in the "CSUM" lines that rewrite wrote.
    bool ok = file->sectionCount == BENCH_SECTIONS;
    int checked = 0;
    for (CursorNode *node = file->sections->head; node != nullptr && ok; node = node->next) {
        auto *section = static_cast<ProfileSection *>(cursorNodeElement(file->sections, node));
        if (std::string(profileSectionName(section)) == PROFILE_RESERVED_SECTION) continue;
        ok = profileSectionKeyCount(section) == BENCH_KEYS_PER_SECTION &&
             profileSectionDetail(section)->damaged == 0 &&
             profileSectionDetail(section)->storedChecksum == section->checksum;
        ++checked;
    }
    ok = ok && checked == BENCH_SECTIONS;
    // The file is closed without save flags whether or not it matched, so checking never rewrites
    // it.
    profileCloseFile(&file, 0, 0);
    if (!ok) *error = path + " did not load as written";
    return ok;
}

} // namespace

std::string benchDataDir() {
    const char *dir = std::getenv("KV_BENCH_DATA");
    // An empty KV_BENCH_DATA counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "bench-data";
}

bool benchMakeData(const std::string &dir, BenchData *out, std::string *error) {
    std::error_code ec;
    // A failure here is ignored; it shows up as the failed write just below.
    std::filesystem::create_directories(dir, ec);
    out->plainPath = dir + "/plain.ini";
    out->encodedPath = dir + "/encoded.ini";
    if (!writeText(out->plainPath, plainText(out->plainPath))) {
        *error = "cannot write " + out->plainPath;
        return false;
    }
    int32_t context = -1;
    if (profileOpenLib(&context, 0, PROFILE_IO_STREAM, nullptr, nullptr, nullptr, nullptr) != 0) {
        *error = "no profile context";
        return false;
    }
    // The plain file is rewritten with checksums before it is copied, so the encoded file starts
    // from identical content.
    bool ok = rewrite(context, out->plainPath, PROFILE_SAVE_CHECKSUMS, error);
    if (ok && !benchCopyFile(out->plainPath, out->encodedPath)) {
        *error = "cannot copy to " + out->encodedPath;
        ok = false;
    }
    ok = ok &&
         rewrite(context, out->encodedPath, PROFILE_SAVE_CHECKSUMS | PROFILE_SAVE_ENCODE, error);
    ok = ok && check(context, out->plainPath, 0, error);
    ok = ok && check(context, out->encodedPath, PROFILE_OPEN_FLAG_DECODE, error);
    // The context is closed and both sizes are read even after a failure; a missing file reports
    // size 0.
    uint32_t index = static_cast<uint32_t>(context);
    profileCloseLib(&index);
    out->plainBytes = benchFileSize(out->plainPath);
    out->encodedBytes = benchFileSize(out->encodedPath);
    return ok;
}

const BenchData &benchData() {
    // A function-local static, so the data is built at most once per process. A failed build exits
    // with status 2.
    static BenchData data = [] {
        BenchData d{};
        std::string error;
        // KV_BENCH_REUSE=1 takes the files made by an earlier run, so that a
        // profiler sees the benchmark alone.
        const char *reuse = std::getenv("KV_BENCH_REUSE");
        if (reuse != nullptr && std::string(reuse) == "1") {
            d.plainPath = benchDataDir() + "/plain.ini";
            d.encodedPath = benchDataDir() + "/encoded.ini";
            d.plainBytes = benchFileSize(d.plainPath);
            d.encodedBytes = benchFileSize(d.encodedPath);
            // Reuse needs both files to be non-empty; otherwise everything is regenerated.
            if (d.plainBytes != 0 && d.encodedBytes != 0) return d;
        }
        if (!benchMakeData(benchDataDir(), &d, &error)) {
            std::fprintf(stderr, "bench data: %s\n", error.c_str());
            std::exit(2);
        }
        return d;
    }();
    return data;
}

const std::string &benchHeadersPath() {
    static std::string path = [] {
        std::string p = benchDataDir() + "/headers.ini";
        const char *reuse = std::getenv("KV_BENCH_REUSE");
        if (reuse != nullptr && std::string(reuse) == "1" &&
            benchFileSize(p) == BENCH_HEADER_FILE_BYTES)
            return p;
        std::error_code ec;
        std::filesystem::create_directories(benchDataDir(), ec);
        std::string text;
        text.reserve(BENCH_HEADER_FILE_BYTES);
        while (text.size() < BENCH_HEADER_FILE_BYTES) text += "[a]\n";
        // An empty path tells callers that the file could not be written.
        return writeText(p, text) ? p : std::string();
    }();
    return path;
}

std::vector<std::string> benchReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
}

std::vector<std::string> benchKeyTexts(const std::string &path) {
    std::vector<std::string> texts;
    bool reserved = false;
    for (const std::string &line : benchReadLines(path)) {
        // Each line has at least its line feed, so line[0] exists. The reserved flag covers every
        // line up to the next header.
        if (line[0] == '[') {
            reserved = line.compare(0, 13, "[S-y-S-t-E-m ") == 0;
            continue;
        }
        size_t sign = line.find(" = ");
        if (reserved || sign == std::string::npos || line.compare(0, sign, "CSUM") == 0) continue;
        // For "abc_0 = X Y\n" (size 12), sign is 5, so the value starts at 8 with length 12 - 5 -
        // 4 = 3, giving "abc_0=X Y".
        texts.push_back(line.substr(0, sign) + "=" + line.substr(sign + 3, line.size() - sign - 4));
    }
    return texts;
}

bool benchCopyFile(const std::string &from, const std::string &to) {
    std::error_code ec;
    // The error_code overload returns false instead of throwing, and an existing target is
    // overwritten.
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      ec);
}

uint64_t benchFileSize(const std::string &path) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    // A missing or unreadable file gives 0, which benchData treats as absent.
    return ec ? 0 : static_cast<uint64_t>(size);
}
