/*
 * Builds the text printed under --json. The big listings (show and verify, sections, keys) are
 * appended piece by piece to a string, in the same layout that nlohmann's dump with an indent of 2
 * gives, so streamed and built objects look alike. The small objects (section info, get's key,
 * refusal, done, failure) are built as ordered_json, which keeps the fields in insertion order,
 * and are laid out by finish. A caller writes a head, then its items with first true only for the
 * first one, then the matching end with hadItems.
 */
#include "json.h"

#include "guard.h"
#include "text.h"

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {
// The object is dumped with an indent of 2, escapeJsonControls is applied to that text, and a line
// feed ends it.
std::string finish(const ordered_json &object) { return escapeJsonControls(object.dump(2)) + "\n"; }
} // namespace

void appendJsonSectionsHead(std::string &out, const std::string &file, std::string_view state,
                            uint32_t endedAtLine) {
    out += "{\n  \"file\": ";
    appendJsonText(out, file);
    out += ",\n  \"state\": ";
    appendJsonText(out, state);
    out += ",\n  \"load_ended_at_line\": ";
    // 0 means the load read the whole file, which is written as null.
    if (endedAtLine != 0)
        appendDecimal(out, endedAtLine);
    else
        out += "null";
    out += ",\n  \"sections\": [";
}

void appendJsonSection(std::string &out, const SectionView &section, std::string_view state,
                       bool first) {
    // The first element has no leading comma. Each element opens on its own line at an indent of
    // 4.
    out += first ? "\n    {\n      \"name\": " : ",\n    {\n      \"name\": ";
    appendJsonText(out, section.name);
    out += ",\n      \"version\": ";
    appendJsonText(out, section.version);
    out += ",\n      \"key_count\": ";
    appendDecimal(out, section.keyCount);
    out += ",\n      \"checksum\": ";
    appendDecimal(out, section.checksum);
    out += ",\n      \"stored_checksum\": ";
    appendDecimal(out, section.storedChecksum);
    out += section.damaged ? ",\n      \"damaged\": true" : ",\n      \"damaged\": false";
    out += ",\n      \"state\": ";
    appendJsonText(out, state);
    out += ",\n      \"keys_after_checksum\": ";
    appendDecimal(out, section.keysAfterChecksum);
    // The keys array is left open: the caller appends keys with appendJsonKey, then
    // appendJsonSectionEnd.
    out += ",\n      \"keys\": [";
}

void appendJsonKey(std::string &out, const char *name, const char *value, bool first) {
    out += first ? "\n        {\n          \"name\": " : ",\n        {\n          \"name\": ";
    appendJsonText(out, name);
    out += ",\n          \"value\": ";
    appendJsonText(out, value);
    out += "\n        }";
}

void appendJsonSectionEnd(std::string &out, bool hadKeys) {
    // With no keys the array closes at once as "[]", as dump writes an empty array.
    out += hadKeys ? "\n      ]\n    }" : "]\n    }";
}

void appendJsonSectionsEnd(std::string &out, bool hadSections) {
    // The sections list ends the same way as the names and keys lists: "]", then "}" and a line
    // feed.
    appendJsonListEnd(out, hadSections);
}

std::string jsonSectionInfo(const ProfileSectionInfo &info) {
    // Texts pass through toUtf8. Numbers are written as they are, and damaged becomes a boolean.
    return finish({{"name", toUtf8(info.name)},
                   {"version", toUtf8(info.version)},
                   {"checksum", info.checksum},
                   {"damaged", info.damaged != 0},
                   {"stored_checksum", info.storedChecksum},
                   {"key_count", info.keyCount}});
}

std::string jsonKey(const ProfileSectionInfo &info, const std::string &key,
                    const std::string &value) {
    return finish({{"name", toUtf8(info.name)},
                   {"version", toUtf8(info.version)},
                   {"key", toUtf8(key)},
                   {"value", toUtf8(value)},
                   {"damaged", info.damaged != 0}});
}

std::string jsonRefusal(const std::vector<UnprotectedPart> &parts,
                        const std::vector<LineChange> &lines) {
    ordered_json unprotected = ordered_json::array();
    for (const UnprotectedPart &part : parts) {
        ordered_json keys = ordered_json::array();
        for (const std::string &k : part.keysAfter) keys.push_back(toUtf8(k));
        unprotected.push_back({{"name", toUtf8(part.name)},
                               {"version", toUtf8(part.version)},
                               {"state", stateWord(part.state)},
                               {"reason", part.reason},
                               {"keys_after_checksum", std::move(keys)}});
    }
    ordered_json changed = ordered_json::array();
    for (const LineChange &line : lines)
        changed.push_back(
            {{"line", line.line}, {"text", toUtf8(line.text)}, {"change", line.what}});
    // A null status marks a refusal by the tool, as opposed to a library status.
    return finish({{"status", nullptr},
                   {"refused", true},
                   {"unprotected", std::move(unprotected)},
                   {"lines", std::move(changed)}});
}

std::string jsonDone() { return finish({{"status", 0}}); }

std::string jsonFailure(const Failure &failure) {
    ordered_json messages = ordered_json::array();
    for (const std::string &m : failure.messages) messages.push_back(toUtf8(m));
    // Both stay null unless the failure carries them. A line of 0 means the failure names no line.
    ordered_json detail = nullptr, line = nullptr;
    if (!failure.detail.empty()) detail = toUtf8(failure.detail);
    if (failure.line != 0) line = failure.line;
    return finish({{"status", failure.status},
                   {"messages", std::move(messages)},
                   {"detail", std::move(detail)},
                   {"line", std::move(line)}});
}

void appendJsonNamesHead(std::string &out, const std::string &file) {
    out += "{\n  \"file\": ";
    appendJsonText(out, file);
    out += ",\n  \"sections\": [";
}

void appendJsonName(std::string &out, const SectionView &section, bool first) {
    out += first ? "\n    {\n      \"name\": " : ",\n    {\n      \"name\": ";
    appendJsonText(out, section.name);
    out += ",\n      \"version\": ";
    appendJsonText(out, section.version);
    out += "\n    }";
}

void appendJsonKeysHead(std::string &out, const std::string &file, const SectionView &section) {
    out += "{\n  \"file\": ";
    appendJsonText(out, file);
    out += ",\n  \"section\": ";
    appendJsonText(out, section.name);
    out += ",\n  \"version\": ";
    appendJsonText(out, section.version);
    out += ",\n  \"keys\": [";
}

void appendJsonKeyName(std::string &out, const char *name, bool first) {
    // Key names are bare strings in the array, each on its own line at an indent of 4.
    out += first ? "\n    " : ",\n    ";
    appendJsonText(out, name);
}

void appendJsonListEnd(std::string &out, bool hadItems) {
    // With no items this gives, for example, "sections": [] and then the closing brace.
    out += hadItems ? "\n  ]\n}\n" : "]\n}\n";
}
