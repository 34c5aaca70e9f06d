/*
 * Adds a status to the collector as an error under the profile catalogue.
 */
#include "profile/fail.h"

#include "diag/messages.h"

void profileRecordFailure(ErrCollector *collector, uint32_t status) {
    errCollectorAdd(collector, profileMessages, static_cast<int32_t>(status), ERR_SEVERITY_ERROR);
}
