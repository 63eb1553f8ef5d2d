#include "LightFollower.h"

#include <cmath>

void LightFollower::prepare (const juce::dsp::ProcessSpec& spec)
{
    filter.prepare (spec);
    filter.setAttackTime (0.0f);
    filter.setReleaseTime (250.0f);

    // One step from level 1 with input 0 leaves exactly the release factor: 0 + c * (1 - 0).
    auto probe = filter;
    probe.reset (1.0f);
    releaseFactor = probe.processSample (0, 0.0f);

    filter.reset();
    level = 0.0f;
    filterBehind = false;
}

void LightFollower::pushRun (float x, int count) noexcept
{
    const auto input = std::abs (x);

    while (count > 0)
    {
        // At its input the filter stays put: input + c * (level - input) is input again.
        if (input == level)
        {
            raisePeak (level);
            return;
        }

        // Releasing towards 0, each step is 0 + c * (level - 0), which is c * level. The level
        // only falls, so its first step is the run's peak.
        if (input == 0.0f && level > 0.0f)
        {
            level = releaseFactor * level;
            raisePeak (level);
            --count;

            while (count > 0 && level > 0.0f)
            {
                level = releaseFactor * level;
                --count;
            }

            filterBehind = true;
            continue;
        }

        if (filterBehind)
        {
            filter.reset (level);
            filterBehind = false;
        }

        level = filter.processSample (0, x);
        raisePeak (level);
        --count;
    }
}
