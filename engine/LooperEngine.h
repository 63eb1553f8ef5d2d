#pragma once

/** One channel's loop recorder and player. */
class LooperEngine
{
public:
    float processSample (float dt, float in);
};
