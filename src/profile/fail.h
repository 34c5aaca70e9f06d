// The shape of every failure path of the profile component: the status is
// recorded in the caller's collector, under the profile catalogue, and
// returned.  Below the contexts and records, so that every file of the
// component can fail without knowing about either.
#pragma once

#include "diag/collector.h"

#include <cstdint>

// Records status in the collector (null: nothing) with severity 2 under the
// profile catalogue.
void profileRecordFailure(ErrCollector *collector, uint32_t status);

// Records status as profileRecordFailure does and returns it.  Inline, so
// that every caller (and the static analyser) sees that a failure path
// returns the non-zero status it was given.
inline uint32_t profileFail(ErrCollector *collector, uint32_t status) {
    profileRecordFailure(collector, status);
    return status;
}
