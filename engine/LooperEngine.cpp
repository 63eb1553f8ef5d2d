/*
 * Per-sample step that ignores the time step and returns the input unchanged.
 */
#include "LooperEngine.h"

float LooperEngine::processSample (float, float in)
{
    return in;
}
