/*
 * Tests which action the engine picks on one sample, given a state and the edges that arrive on
 * it. Each case builds a fresh EngineDriver, drives it into a named state by presses alone, and
 * asserts that the state really holds. It then sets the hold modes, writes the edge values
 * straight into the engine, and runs one silent sample. Finally it compares the action the engine
 * reports. ActionDecision covers record, overdub, multiply and retrigger; HistoryDecision covers
 * which of reset, undo and redo wins, starting from a playing loop.
 */
#include "EngineScenarioDriver.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace enginetest;

namespace
{
// Engine states that the decision distinguishes, each reached through presses alone.
enum class State
{
    // No take yet; isEmpty() is true.
    empty,
    recording,
    playing,
    // In the "Pass" states the overdub is still on its first pass over the loop and still writing;
    // in the "Loop" states that pass has ended.
    overdubPassGateOpen,
    overdubPassGateClosed,
    overdubLoopGateOpen,
    overdubLoopGateClosed,
    // "Growing" means the multiply is still writing and lengthening the take; "Closed" means a
    // second multiply press ended it.
    multiplyGrowing,
    multiplyGrowingGateOpen,
    multiplyClosed,
    multiplyClosedGateOpen,
    // A redo on a never-recorded engine makes vacant slot 0 current, so the engine is not empty
    // although its take is Vacant.
    vacantAfterRedo
};

void reach (EngineDriver& d, State state)
{
    // Setup presses always run in toggle mode, whatever the case will test, so each tap below
    // starts or ends something and never acts as a held press.
    d.setAllHold (false);
    // The tap is the first sample and the run is the remaining samples - 1, so each call spans
    // exactly `samples` samples of input 0.5. With 1, as for redo, the run is empty.
    const auto tapThenRun = [&d] (Control control, int samples)
    {
        d.tap (control, 0.5f);
        d.run (samples - 1, [] (std::int64_t)
               { return 0.5f; });
    };

    // States build on each other by recursion. For example, playing is a 100-sample recording
    // closed by a second record tap, followed by 10 samples of playback.
    switch (state)
    {
        case State::empty:
            return;
        // The redo tap on an empty engine is the whole set-up.
        case State::vacantAfterRedo:
            tapThenRun (Control::redo, 1);
            return;
        case State::recording:
            tapThenRun (Control::record, 100);
            return;
        case State::playing:
            reach (d, State::recording);
            tapThenRun (Control::record, 10);
            return;
        case State::overdubPassGateOpen:
            reach (d, State::playing);
            tapThenRun (Control::overdub, 10);
            return;
        case State::overdubPassGateClosed:
            reach (d, State::overdubPassGateOpen);
            tapThenRun (Control::overdub, 10);
            return;
        case State::overdubLoopGateOpen:
            // Starting 10 samples into the overdub of the 100-sample loop, 100 more samples carry
            // it past the end of its first pass, so writing stops while the gate stays open.
            reach (d, State::overdubPassGateOpen);
            d.run (100);
            return;
        case State::overdubLoopGateClosed:
            reach (d, State::overdubLoopGateOpen);
            tapThenRun (Control::overdub, 10);
            return;
        case State::multiplyGrowing:
            reach (d, State::playing);
            tapThenRun (Control::multiply, 10);
            return;
        case State::multiplyGrowingGateOpen:
            // An overdub press on a growing multiply opens its overdub gate without ending the
            // multiply.
            reach (d, State::multiplyGrowing);
            tapThenRun (Control::overdub, 10);
            return;
        case State::multiplyClosed:
            reach (d, State::multiplyGrowing);
            tapThenRun (Control::multiply, 10);
            return;
        case State::multiplyClosedGateOpen:
            // Closing the multiply keeps the overdub gate that was opened on it.
            reach (d, State::multiplyGrowingGateOpen);
            tapThenRun (Control::multiply, 10);
            return;
    }
}

// What the current take must show after reach(): its kind, whether its write gate is active
// (writing), and whether its overdub gate is active (gateOpen).
struct Expected
{
    TakeKind kind;
    bool writing;
    bool gateOpen;
};

// What each state must look like, so that a case cannot pass from a wrong set-up.
Expected expectedFor (State state)
{
    // The empty and vacantAfterRedo states look the same here; the test tells them apart through
    // isEmpty().
    switch (state)
    {
        case State::empty:
            return { TakeKind::Vacant, false, false };
        case State::vacantAfterRedo:
            return { TakeKind::Vacant, false, false };
        case State::recording:
            return { TakeKind::Record, true, false };
        case State::playing:
            return { TakeKind::Record, false, false };
        case State::overdubPassGateOpen:
            return { TakeKind::Overdub, true, true };
        case State::overdubPassGateClosed:
            return { TakeKind::Overdub, true, false };
        case State::overdubLoopGateOpen:
            return { TakeKind::Overdub, false, true };
        case State::overdubLoopGateClosed:
            return { TakeKind::Overdub, false, false };
        case State::multiplyGrowing:
            return { TakeKind::Multiply, true, false };
        case State::multiplyGrowingGateOpen:
            return { TakeKind::Multiply, true, true };
        case State::multiplyClosed:
            return { TakeKind::Multiply, false, false };
        case State::multiplyClosedGateOpen:
            return { TakeKind::Multiply, false, true };
    }

    // Reached only if state holds a value outside the enumerators; it keeps every path returning.
    return {};
}

// The edge value each control gets on the decision sample. Going by the case names, 1 is a press,
// -1 a release and 0 no change.
struct Edges
{
    int record = 0, overdub = 0, multiply = 0, retrig = 0;
};

// Hold mode for the three controls that have one (retrigger has none); false means the control
// toggles.
struct Hold
{
    bool record = false, overdub = false, multiply = false;
};

constexpr Hold toggle {};
constexpr Hold hold { true, true, true };

// One row of the rule table. The expected value is what getLastAction() must report after the
// single step.
struct DecisionCase
{
    std::string name;
    State state;
    Hold holds;
    Edges edges;
    LooperAction expected;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo (const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActionDecision : public ::testing::TestWithParam<DecisionCase>
{
};

// The ASSERTs stop the case before the decision step if the set-up did not land in the intended
// state, so a wrong set-up cannot pass by accident.
TEST_P (ActionDecision, PicksTheActionOfTheFirstMatchingRule)
{
    const auto& c = GetParam();
    EngineDriver d;
    reach (d, c.state);

    const auto expected = expectedFor (c.state);
    const auto& take = d.currentTake();
    ASSERT_EQ (take.kind, expected.kind);
    ASSERT_EQ (take.writeGate.isActive(), expected.writing);
    ASSERT_EQ (take.overdubGate.isActive(), expected.gateOpen);
    // Only the empty state may report empty. This is what separates it from vacantAfterRedo, whose
    // take is also Vacant.
    ASSERT_EQ (d->isEmpty(), c.state == State::empty);

    // The hold mode under test is applied only now, after the toggle-mode set-up.
    d.setHold (c.holds.record, c.holds.overdub, c.holds.multiply);
    // Writing the edges directly, instead of tapping, lets several controls, and releases, arrive
    // on the same sample.
    d->recordEdge = c.edges.record;
    d->overdubEdge = c.edges.overdub;
    d->multiplyEdge = c.edges.multiply;
    d->retrigEdge = c.edges.retrig;
    // One silent sample, during which the engine reads the edges and decides.
    d.step (0.0f);

    EXPECT_EQ (d->getLastAction(), c.expected);
    // No history control got an edge, so the history decision must stay None.
    EXPECT_EQ (d->getHistoryAction(), LooperAction::None);
}

using A = LooperAction;
using S = State;

// clang-format off
    INSTANTIATE_TEST_SUITE_P (Rules, ActionDecision, ::testing::Values (
        DecisionCase { "RecordToggleStarts",                 S::empty,     toggle, { 1, 0, 0, 0 }, A::StartRecord },
        DecisionCase { "RecordToggleCloses",                 S::recording, toggle, { 1, 0, 0, 0 }, A::CloseTake },
        DecisionCase { "RecordToggleOnLoopStartsNewTake",    S::playing,   toggle, { 1, 0, 0, 0 }, A::StartRecord },
        DecisionCase { "RecordToggleIgnoresRelease",         S::recording, toggle, { -1, 0, 0, 0 }, A::None },
        DecisionCase { "RecordHoldStarts",                   S::empty,     hold,   { 1, 0, 0, 0 }, A::StartRecord },
        DecisionCase { "RecordHoldPressWhileRecording",      S::recording, hold,   { 1, 0, 0, 0 }, A::None },
        DecisionCase { "RecordHoldPressGoesOnToOverdub",     S::recording, hold,   { 1, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "RecordHoldReleaseCloses",            S::recording, hold,   { -1, 0, 0, 0 }, A::CloseTake },
        DecisionCase { "RecordHoldReleaseOnLoopIsNothing",   S::playing,   hold,   { -1, 0, 0, 0 }, A::None },
        DecisionCase { "RecordBeatsOverdub",                 S::playing,   toggle, { 1, 1, 0, 0 }, A::StartRecord },
        DecisionCase { "OverdubOnEmptyRecords",              S::empty,     toggle, { 0, 1, 0, 0 }, A::StartRecord },
        DecisionCase { "MultiplyOnEmptyRecords",             S::empty,     hold,   { 0, 0, 1, 0 }, A::StartRecord },
        DecisionCase { "EmptyPressBeatsRetrigger",           S::empty,     toggle, { 0, 1, 0, 1 }, A::StartRecord },
        DecisionCase { "RetriggerClosesGate",                S::overdubLoopGateOpen, toggle, { 0, 0, 0, 1 }, A::CloseOverdubGate },
        DecisionCase { "RetriggerOnEmpty",                   S::empty,     toggle, { 0, 0, 0, 1 }, A::CloseOverdubGate },
        DecisionCase { "RetriggerBeatsOverdubAndMultiply",   S::playing,   toggle, { 0, 1, 1, 1 }, A::CloseOverdubGate },
        DecisionCase { "OverdubToggleClosesOpenGate",        S::overdubPassGateOpen,   toggle, { 0, 1, 0, 0 }, A::CloseOverdubGate },
        DecisionCase { "OverdubToggleReopensDuringPass",     S::overdubPassGateClosed, toggle, { 0, 1, 0, 0 }, A::OpenOverdubGate },
        DecisionCase { "OverdubToggleNewLayerAfterPass",     S::overdubLoopGateClosed, toggle, { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubToggleClosesGateAfterPass",   S::overdubLoopGateOpen,   toggle, { 0, 1, 0, 0 }, A::CloseOverdubGate },
        DecisionCase { "OverdubHoldPressDuringOpenPass",     S::overdubPassGateOpen,   hold,   { 0, 1, 0, 0 }, A::None },
        DecisionCase { "OverdubHoldPressGoesOnToMultiply",   S::overdubPassGateOpen,   { false, true, false }, { 0, 1, 1, 0 }, A::StartMultiply },
        DecisionCase { "OverdubHoldReopensDuringPass",       S::overdubPassGateClosed, hold,   { 0, 1, 0, 0 }, A::OpenOverdubGate },
        DecisionCase { "OverdubHoldNewLayerAfterPass",       S::overdubLoopGateOpen,   hold,   { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubHoldNewLayerGateClosed",      S::overdubLoopGateClosed, hold,   { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubOnGrowingMultiplyOpensGate",  S::multiplyGrowing,         hold,   { 0, 1, 0, 0 }, A::OpenOverdubGate },
        DecisionCase { "OverdubHoldOnGrowingOpenGate",       S::multiplyGrowingGateOpen, hold,   { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubToggleOnGrowingOpenGate",     S::multiplyGrowingGateOpen, toggle, { 0, 1, 0, 0 }, A::CloseOverdubGate },
        DecisionCase { "OverdubToggleOnClosedMultiply",      S::multiplyClosed,          toggle, { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubHoldOnClosedMultiply",        S::multiplyClosed,          hold,   { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubToggleOnClosedMultiplyGate",  S::multiplyClosedGateOpen,  toggle, { 0, 1, 0, 0 }, A::CloseOverdubGate },
        DecisionCase { "OverdubOnLoop",                      S::playing,         toggle, { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubDuringRecording",             S::recording,       hold,   { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubOnVacantCurrentTake",         S::vacantAfterRedo, toggle, { 0, 1, 0, 0 }, A::StartOverdub },
        DecisionCase { "OverdubHoldReleaseClosesGate",       S::overdubLoopGateOpen,     hold,   { 0, -1, 0, 0 }, A::CloseOverdubGate },
        DecisionCase { "OverdubHoldReleaseOnMultiplyGate",   S::multiplyGrowingGateOpen, hold,   { 0, -1, 0, 0 }, A::CloseOverdubGate },
        DecisionCase { "OverdubToggleIgnoresRelease",        S::overdubLoopGateOpen,     toggle, { 0, -1, 0, 0 }, A::None },
        DecisionCase { "OverdubReleaseOnRecordTake",         S::playing,                 hold,   { 0, -1, 0, 0 }, A::None },
        DecisionCase { "MultiplyToggleStarts",               S::playing,         toggle, { 0, 0, 1, 0 }, A::StartMultiply },
        DecisionCase { "MultiplyToggleCloses",               S::multiplyGrowing, toggle, { 0, 0, 1, 0 }, A::CloseTake },
        DecisionCase { "MultiplyToggleOnClosedMultiply",     S::multiplyClosed,  toggle, { 0, 0, 1, 0 }, A::StartMultiply },
        DecisionCase { "MultiplyDuringRecording",            S::recording,       toggle, { 0, 0, 1, 0 }, A::StartMultiply },
        DecisionCase { "MultiplyOnVacantCurrentTake",        S::vacantAfterRedo, hold,   { 0, 0, 1, 0 }, A::StartMultiply },
        DecisionCase { "MultiplyHoldStarts",                 S::overdubLoopGateClosed, hold, { 0, 0, 1, 0 }, A::StartMultiply },
        DecisionCase { "MultiplyHoldPressWhileGrowing",      S::multiplyGrowing, hold,   { 0, 0, 1, 0 }, A::None },
        DecisionCase { "MultiplyHoldReleaseCloses",          S::multiplyGrowing, hold,   { 0, 0, -1, 0 }, A::CloseTake },
        DecisionCase { "MultiplyToggleIgnoresRelease",       S::multiplyGrowing, toggle, { 0, 0, -1, 0 }, A::None },
        DecisionCase { "NoEdgesNoAction",                    S::multiplyGrowingGateOpen, hold, { 0, 0, 0, 0 }, A::None }),
        [] (const auto& caseInfo) { return caseInfo.param.name; });
// clang-format on

//==============================================================================
struct HistoryCase
{
    // Edge values for the three history controls on the decision sample, with the same 1/-1/0
    // meaning as in Edges.
    std::string name;
    int reset, undo, redo;
    LooperAction expected;
};

void PrintTo (const HistoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryDecision : public ::testing::TestWithParam<HistoryCase>
{
};

// One edge combination per case shows the order: reset wins over undo, and undo wins over redo.
TEST_P (HistoryDecision, ResetBeatsUndoBeatsRedoAndReleasesDoNothing)
{
    const auto& c = GetParam();
    EngineDriver d;
    // Starts from one closed 100-sample loop.
    reach (d, State::playing);
    d->resetEdge = c.reset;
    d->undoEdge = c.undo;
    d->redoEdge = c.redo;
    d.step (0.0f);

    EXPECT_EQ (d->getHistoryAction(), c.expected);
    // From a single take, reset and undo both leave the engine empty, while redo on the newest
    // take and the plain releases leave it playing. So the engine must be empty exactly when the
    // expected action is Reset or Undo.
    EXPECT_EQ (d->isEmpty(), c.expected != LooperAction::None && c.expected != LooperAction::Redo);
}

// clang-format off
    INSTANTIATE_TEST_SUITE_P (Edges, HistoryDecision, ::testing::Values (
        HistoryCase { "Reset",             1, 0, 0, LooperAction::Reset },
        HistoryCase { "Undo",              0, 1, 0, LooperAction::Undo },
        HistoryCase { "Redo",              0, 0, 1, LooperAction::Redo },
        HistoryCase { "ResetBeatsUndo",    1, 1, 0, LooperAction::Reset },
        HistoryCase { "ResetBeatsRedo",    1, 0, 1, LooperAction::Reset },
        HistoryCase { "UndoBeatsRedo",     0, 1, 1, LooperAction::Undo },
        HistoryCase { "ReleasesDoNothing", -1, -1, -1, LooperAction::None }),
        [] (const auto& caseInfo) { return caseInfo.param.name; });
// clang-format on
} // namespace
