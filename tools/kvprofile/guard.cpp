#include "guard.h"

#include "profile/format.h"
#include "profile/limits.h"
#include "text.h"

#include <algorithm>
#include <cstring>

bool findUnprotected(ProfileSession &session, const std::vector<const ProfileSection *> &except,
                     std::vector<UnprotectedPart> &parts, Failure &failure) {
    parts.clear();
    return session.eachSection(
        [&](const SectionView &s) -> uint32_t {
            SectionState state = sectionState(s);
            if (state != SectionState::Unchecked && state != SectionState::Uncovered) return 0;
            if (std::find(except.begin(), except.end(), s.record) != except.end()) return 0;
            UnprotectedPart part;
            part.name = s.name;
            part.version = s.version;
            part.state = state;
            part.reason = stateReason(s, state);
            if (state == SectionState::Uncovered) {
                // The last keysAfterChecksum keys came after the checksum line.
                uint32_t index = 0;
                uint32_t first = s.keyCount - std::min(s.keyCount, s.keysAfterChecksum);
                uint32_t status = session.eachKey(s, [&](const char *name, const char *) {
                    if (index++ >= first) part.keysAfter.emplace_back(name);
                });
                if (status != 0) return status;
            }
            parts.push_back(std::move(part));
            return 0;
        },
        failure);
}

namespace {
constexpr size_t SHOWN_LINE = 60; // characters of a line quoted in a message

// The stored line to quote: without its line end, cut to SHOWN_LINE bytes.
std::string shownLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() <= SHOWN_LINE) return std::string(line);
    return std::string(line.substr(0, SHOWN_LINE)) + "...";
}

bool sameText(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The header as the writer writes the section read from this one.  A
// section read with the version "*" reads the same from "[NAME ]", which is
// how the writer writes a section created with the empty version.
bool writtenAsItStands(const std::string &normal, const ProfileParseBuffers &parsed,
                       std::string &written) {
    written = std::string("[") + parsed.sectionName + " " + parsed.version + "]";
    if (normal == written) return true;
    return sameText(parsed.version, "*") && normal == std::string("[") + parsed.sectionName + " ]";
}

// Where the audit stands in the file, as the load would.
struct AuditState {
    bool open = false;        // a section header has been met
    bool reservedMet = false; // the first S-y-S-t-E-m section has been met
    bool skipped = false;     // in a second S-y-S-t-E-m section, which the load skips
    bool exceptMet = false;   // the excepted section has been met
    bool inExcept = false;    // in it
};
} // namespace

bool auditLines(ProfileSession &session, const char *exceptName, const char *exceptVersion,
                LineAudit &audit, Failure &failure) {
    audit = LineAudit{};
    std::string bytes;
    if (!session.storedBytes(bytes, failure)) return false;
    ProfileFile *file = session.file();
    const ProfileLibContext *context = profileFileContext(file);
    ErrCollector *collector = profileContextCollector(file->contextIndex);
    if (context == nullptr || collector == nullptr) return true;
    const bool decode = (file->openFlags & PROFILE_OPEN_FLAG_DECODE) != 0;

    size_t at = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        audit.changes.push_back({1, "", "dropped: a UTF-8 byte order mark before the first line"});
        at = 3;
    }
    ProfileParseBuffers parsed{};
    AuditState state;
    std::string raw, written;
    char line[PROFILE_LINE_SIZE];
    char plain[PROFILE_LINE_SIZE];
    for (uint32_t number = 1; at < bytes.size(); ++number) {
        // As the load splits lines: at a line feed, or after the longest
        // line, whose rest is read as the next one.
        size_t end = bytes.find('\n', at);
        size_t length = end == std::string::npos ? bytes.size() - at : end - at + 1;
        length = std::min<size_t>(length, PROFILE_LINE_SIZE - 1);
        raw.assign(bytes, at, length);
        at += length;
        if (raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0) ++audit.carriageReturns;
        if (raw.find('\0') != std::string::npos) break; // the load refuses it
        std::memcpy(line, raw.c_str(), raw.size() + 1);
        if (decode) {
            std::memset(plain, 0, sizeof plain);
            context->decodeLine(line, plain, PROFILE_LINE_SIZE, context->transform, file->user);
            plain[PROFILE_LINE_SIZE - 1] = '\0';
            if (plain[0] == '\0') break; // the load ends there
            std::memcpy(line, plain, std::strlen(plain) + 1);
        }
        size_t plainLength = std::strlen(line);
        if (plainLength > 0 && line[plainLength - 1] == '\n') line[plainLength - 1] = '\0';
        std::string stored = decode ? shownLine(line) : shownLine(raw);
        normalizeBlanks(line);
        ProfileLineKind kind = PROFILE_LINE_OTHER;
        if (profileParseLine(collector, line, &kind, &parsed) != 0) break; // the load refuses it
        std::string normal = line;

        if (kind == PROFILE_LINE_SECTION) {
            bool reserved = sameText(parsed.sectionName, PROFILE_RESERVED_SECTION);
            state.inExcept = false;
            if (reserved && state.reservedMet) {
                state.skipped = true;
                audit.changes.push_back(
                    {number, stored, "dropped: a second S-y-S-t-E-m section, which is never read"});
                continue;
            }
            state.open = true;
            state.skipped = false;
            state.reservedMet = state.reservedMet || reserved;
            if (reserved) continue; // written afresh, first, on every save
            if (exceptName != nullptr && !state.exceptMet &&
                sameText(parsed.sectionName, exceptName) &&
                (sameText(parsed.version, exceptVersion) ||
                 sameText(exceptName, PROFILE_SECTION_KTRDIST))) {
                state.exceptMet = state.inExcept = true;
                continue;
            }
            if (!writtenAsItStands(normal, parsed, written))
                audit.changes.push_back(
                    {number, stored, "written back as \"" + forPeople(written) + "\""});
            continue;
        }
        if (state.inExcept) continue;
        if (kind == PROFILE_LINE_KEY) {
            if (!state.open)
                audit.changes.push_back(
                    {number, stored, "dropped: a key line before the first section header"});
            else if (state.skipped)
                audit.changes.push_back(
                    {number, stored, "dropped: a key line of a second S-y-S-t-E-m section"});
            continue;
        }
        // Blank lines are layout, which the writer makes its own.
        if (normal.empty() || profileIsWhitespace(normal[0])) continue;
        audit.changes.push_back({number, stored, "dropped: not a key line or a section header"});
    }
    return true;
}
