#include "LightFollower.h"

#include "ExactlyEqual.h"

#include <cmath>
#include <limits>

void LightFollower::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A rate below 0 is no rate: the framework's release factor would grow past float's
    // range, and its conversion from double would be undefined. Such a rate releases at
    // once, as 0 Hz does.
    auto filterSpec = spec;

    if (filterSpec.sampleRate <= 0.0)
        filterSpec.sampleRate = 0.0;

    filter.prepare (filterSpec);
    filter.setAttackTime (0.0f);
    filter.setReleaseTime (250.0f);

    // One step from level 1 with input 0 leaves exactly the release factor: 0 + c * (1 - 0).
    auto probe = filter;
    probe.reset (1.0f);
    releaseFactor = probe.processSample (0, 0.0f);

    // The release from 1 as far as it stays in the normal range, where flushing denormals to
    // zero changes nothing, but for at most maxReleaseSteps steps: at high rates the release
    // takes longer, and above about 8.4e8 Hz the factor rounds to 1 and the level never falls.
    // Beyond the last mark a release steps from the level itself, to the same result.
    releaseMarks.clear();
    releaseSteps = 0;

    for (auto y = 1.0f; y >= std::numeric_limits<float>::min() && releaseSteps <= maxReleaseSteps; y = releaseFactor * y, ++releaseSteps)
        if (releaseSteps % releaseStride == 0)
            releaseMarks.push_back (y);

    --releaseSteps;

    filter.reset();
    level = 0.0f;
    filterBehind = false;
    releaseStep = -1;
}

float LightFollower::release (float from, int steps) const noexcept
{
    for (; steps > 0 && from > 0.0f; --steps)
        from = releaseFactor * from;

    return from;
}

void LightFollower::pushRun (float x, int count) noexcept
{
    const auto input = std::abs (x);

    while (count > 0)
    {
        // At its input the filter stays put: input + c * (level - input) is input again.
        if (exactlyEqual (input, level))
        {
            raisePeak (level);
            return;
        }

        // Releasing towards 0, each step is 0 + c * (level - 0), which is c * level. The level
        // only falls, so its first step is the run's peak.
        if (exactlyEqual (input, 0.0f) && level > 0.0f)
        {
            raisePeak (releaseFactor * level);

            if (releaseStep >= 0 && count <= releaseSteps - releaseStep)
            {
                releaseStep += count;
                const auto mark = static_cast<std::size_t> (releaseStep / releaseStride);
                level = release (releaseMarks[mark], releaseStep % releaseStride);
            }
            else
            {
                level = release (level, count);
                releaseStep = -1;
            }

            filterBehind = true;
            return;
        }

        if (filterBehind)
        {
            filter.reset (level);
            filterBehind = false;
        }

        level = filter.processSample (0, x);
        releaseStep = exactlyEqual (level, 1.0f) ? 0 : -1;
        raisePeak (level);
        --count;
    }
}
