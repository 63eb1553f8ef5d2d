#include "LightFollower.h"

void LightFollower::prepare (const juce::dsp::ProcessSpec& spec)
{
    filter.prepare (spec);
    filter.setAttackTime (0.0f);
    filter.setReleaseTime (250.0f);
    filter.reset();
    atRest = true;
}
