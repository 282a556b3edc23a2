// The figures of one example device for the report tests: 100 GiB, 85 GB of it data that
// compresses to half, 15 % zero.
#ifndef VANTREL_TESTS_FRONTEND_EXAMPLE_DEVICE_H
#define VANTREL_TESTS_FRONTEND_EXAMPLE_DEVICE_H

#include <cstdint>

#include "frontend/settings.h"

// The example device's figures after `samples` non-zero samples.
inline Calculations exampleDevice(int64_t samples = 3400)
{
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    Calculations c(0, 0, 0);
    c.nonZeroBlocks = samples;
    c.deviceBytes = 100 * kGiB;
    c.sizeGB = 85;
    c.compressedGB = 42.5;
    c.thinProvisioningPct = 15;
    c.compressionPct = 50;
    c.accuracyPct = 4.972;
    return c;
}

#endif
