/*
 * Keeps a fixed table of library contexts and the file records tied to them. profileOpenLib claims
 * the lowest free slot, giving it a fresh error collector and a default for each callback the
 * caller left out; profileCloseLib resets every field so the slot counts as free again. The
 * accessors treat a slot as open only while its collector is non-null, so a closed or out-of-range
 * index gives null, no effect or the empty breach. A file record holds its sections in a cursor
 * list whose nodes live inside the sections, and adding or removing keeps sectionCount, which
 * leaves out the reserved section.
 */
#include "profile/context.h"

#include "frame/alloc.h"
#include "profile/linecodec.h"
#include "profile/lineio.h"
#include "profile/list_walk.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ProfileLibContext profileContexts[PROFILE_CONTEXT_COUNT];

namespace {

// Free only when every field profileCloseLib clears is zero or null; the detail text and breach
// are not checked.
bool slotIsFree(const ProfileLibContext &slot) {
    return slot.index == 0 && slot.collector == nullptr && slot.transform == 0 &&
           slot.ioMode == 0 && slot.encodeLine == nullptr && slot.decodeLine == nullptr &&
           slot.readLine == nullptr && slot.writeLine == nullptr;
}

} // namespace

// The lowest free index, or -1 when every slot is taken.
int32_t profileFindFreeContext() {
    for (int32_t i = 0; i < PROFILE_CONTEXT_COUNT; ++i) {
        if (slotIsFree(profileContexts[i])) return i;
    }
    return -1;
}

uint32_t profileOpenLib(int32_t *index, uint32_t transform, uint32_t ioMode,
                        ProfileEncodeLineFn encodeLine, ProfileDecodeLineFn decodeLine,
                        ProfileReadLineFn readLine, ProfileWriteLineFn writeLine) {
    if (index == nullptr) return PROFILE_STATUS_BAD_PARAMS;
    *index = -1;
    // The collector is taken before the mode is checked, so each later failure must free it again.
    auto *collector = static_cast<ErrCollector *>(QDMalloc(sizeof(ErrCollector)));
    if (collector == nullptr) return PROFILE_STATUS_NO_RESOURCES;
    errCollectorReset(collector);
    // Caller mode needs both readLine and writeLine; stream mode ignores them, and any other
    // ioMode is refused.
    bool modeValid = ioMode == PROFILE_IO_STREAM ||
                     (ioMode == PROFILE_IO_CALLER && readLine != nullptr && writeLine != nullptr);
    if (!modeValid) {
        errCollectorFree(collector);
        return PROFILE_STATUS_BAD_PARAMS;
    }
    int32_t free = profileFindFreeContext();
    if (free < 0) {
        errCollectorFree(collector);
        return PROFILE_STATUS_NO_LIB_HANDLE;
    }
    ProfileLibContext &slot = profileContexts[free];
    slot.ioMode = ioMode;
    slot.collector = collector;
    // In stream mode the caller's read and write functions are replaced by the defaults even when
    // given.
    slot.readLine = ioMode == PROFILE_IO_CALLER ? readLine : defaultReadLine;
    slot.writeLine = ioMode == PROFILE_IO_CALLER ? writeLine : defaultWriteLine;
    slot.encodeLine = encodeLine != nullptr ? encodeLine : defaultEncodeLine;
    slot.decodeLine = decodeLine != nullptr ? decodeLine : defaultDecodeLine;
    // A caller's transform parameter belongs with a caller's decoding; an
    // encodeLine alone does not bring it in.
    slot.transform = decodeLine != nullptr ? transform : PROFILE_DEFAULT_TRANSFORM;
    // For slot 0 the index stays 0, so the non-null collector alone marks that slot as taken.
    slot.index = free;
    *index = free;
    return 0;
}

uint32_t profileCloseLib(const uint32_t *index) {
    if (index == nullptr) return PROFILE_STATUS_BAD_PARAMS;
    // The index is unsigned, so this single test rejects anything past the table; an in-range slot
    // that is not open is simply reset again and returns 0.
    if (*index >= static_cast<uint32_t>(PROFILE_CONTEXT_COUNT)) return PROFILE_STATUS_BAD_LIB;
    ProfileLibContext &slot = profileContexts[*index];
    slot.index = 0;
    if (slot.collector != nullptr) {
        errCollectorFree(slot.collector);
        slot.collector = nullptr;
    }
    slot.transform = 0;
    slot.ioMode = 0;
    slot.encodeLine = nullptr;
    slot.decodeLine = nullptr;
    slot.readLine = nullptr;
    slot.writeLine = nullptr;
    slot.detail[0] = '\0';
    slot.detailBreach = profileBreach(PROFILE_RULE_NONE);
    return 0;
}

ErrCollector *profileContextCollector(int32_t index) {
    if (index < 0 || index >= PROFILE_CONTEXT_COUNT) return nullptr;
    return profileContexts[index].collector;
}

void profileSetDetail(int32_t index, const char *format, ...) {
    if (profileContextCollector(index) == nullptr) return;
    char *detail = profileContexts[index].detail;
    // Cleared before the null-format check, so a null format leaves an empty detail and no breach.
    detail[0] = '\0';
    profileContexts[index].detailBreach = profileBreach(PROFILE_RULE_NONE);
    if (format == nullptr) return;
    va_list args;
    // The vsnprintf below writes at most PROFILE_DETAIL_SIZE bytes, terminator included, cutting a
    // longer message short.
    va_start(args, format);
    // clang 14's va_list checker loses the va_start or va_copy above (LLVM bug 41311).
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): a false alarm, see above
    (void)std::vsnprintf(detail, PROFILE_DETAIL_SIZE, format, args);
    va_end(args);
}

const char *profileContextDetail(int32_t index) {
    return profileContextCollector(index) == nullptr ? nullptr : profileContexts[index].detail;
}

void profileSetDetailBreach(int32_t index, const ProfileLineBreach &breach) {
    if (profileContextCollector(index) != nullptr) profileContexts[index].detailBreach = breach;
}

ProfileLineBreach profileContextBreach(int32_t index) {
    return profileContextCollector(index) == nullptr ? profileBreach(PROFILE_RULE_NONE)
                                                     : profileContexts[index].detailBreach;
}

ProfileLibContext *profileFileContext(const ProfileFile *file) {
    if (file == nullptr || profileContextCollector(file->contextIndex) == nullptr) return nullptr;
    return &profileContexts[file->contextIndex];
}

uint32_t profileNewFile(ErrCollector *collector, ProfileFile **out) {
    if (out == nullptr) return profileFail(collector, PROFILE_STATUS_BAD_PARAMS);
    *out = nullptr;
    auto *file = static_cast<ProfileFile *>(QDMalloc(sizeof(ProfileFile)));
    if (file == nullptr) return profileFail(collector, PROFILE_STATUS_NO_RESOURCES);
    // Zeroing the record makes every field not set below start at zero.
    std::memset(file, 0, sizeof *file);
    profileBlockReaderInit(&file->reader, file->streamBuffer, sizeof file->streamBuffer);
    // A failure to create the list is reported as BAD_PARAMS, and the record is released.
    if (cursorListCreate(collector, &file->sections) != 0) {
        std::free(file);
        return profileFail(collector, PROFILE_STATUS_BAD_PARAMS);
    }
    // No release callback: the sections, with their list nodes, are freed
    // with the file's arena by profileFreeFile, never by the list.
    *out = file;
    return 0;
}

uint32_t profileAddSection(ErrCollector *collector, ProfileFile *file, ProfileSection *section) {
    if (file == nullptr || section == nullptr ||
        cursorListAppendInElement(collector, file->sections, &section->node, section) != 0) {
        return profileFail(collector, PROFILE_STATUS_BAD_PARAMS);
    }
    // The reserved section sits in the list but is not counted: with sections a, the reserved one
    // and b, the list holds 3 and sectionCount is 2.
    if (std::strcmp(profileSectionName(section), PROFILE_RESERVED_SECTION) != 0)
        ++file->sectionCount;
    return 0;
}

uint32_t profileRemoveSection(ErrCollector *collector, ProfileFile *file,
                              const ProfileSection *section) {
    // A list whose nodes are not inside the elements is refused, because the sections are put back
    // below through their own node.
    if (file == nullptr || file->sections == nullptr || section == nullptr ||
        (file->sections->count > 0 && file->sections->nodesInElements == 0))
        return profileFail(collector, PROFILE_STATUS_BAD_PARAMS);
    // Every section goes round once, from the head to the tail, but the one
    // removed: nothing is allocated, so nothing fails half-way.
    CursorList *list = file->sections;
    bool removed = false;
    // count is read once, so removing an element does not shorten the loop. Removing B from A, B,
    // C: A goes to the tail (B, C, A), B is dropped (C, A), then C goes to the tail (A, C), and
    // the order is kept. Only the first match is removed.
    for (int32_t i = 0, count = list->count; i < count; ++i) {
        void *element = nullptr;
        cursorListRewind(collector, list);
        cursorListCurrent(collector, list, &element);
        cursorListRemoveHead(collector, list);
        auto *next = static_cast<ProfileSection *>(element);
        if (next == section && !removed) {
            removed = true;
            if (std::strcmp(profileSectionName(next), PROFILE_RESERVED_SECTION) != 0)
                --file->sectionCount;
            continue;
        }
        cursorListAppendInElement(collector, list, &next->node, next);
    }
    // When the section is not found, every element has gone round once and the order is unchanged.
    return removed ? 0 : profileFail(collector, PROFILE_STATUS_NO_SECTION);
}

uint32_t profileFreeFile(ErrCollector *collector, ProfileFile *file) {
    if (file == nullptr || file->sections == nullptr)
        return profileFail(collector, PROFILE_STATUS_BAD_PARAMS);
    // The list (its nodes are in the sections), then every section and key
    // with the arena, then the record.  The list exists (checked above), and
    // destroying one that exists cannot fail.
    (void)cursorListDestroy(collector, &file->sections);
    // After this, no section or key pointer from this file is valid.
    profileArenaFree(&file->arena);
    std::free(file);
    return 0;
}
