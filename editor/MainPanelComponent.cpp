/*
 * Builds the window's control panel and lays it out. The constructor binds the two knobs and the
 * two choice toggles to their parameters, captions the eight transport buttons and the four lower
 * controls, and makes them all visible. The transport buttons only get captions here and are left
 * for the owner to wire. resized stacks three fixed-height rows in a column: four buttons, four
 * more buttons, then four caption columns, each with a label over its control.
 */
#include "MainPanelComponent.h"

// The controls are declared before the attachments, so they are already built when these run; the
// toggle attachments fill in each button's choices and its current selection.
MainPanelComponent::MainPanelComponent (juce::AudioProcessorValueTreeState& state)
    : feedbackAttachment (state, "feedback", feedbackKnob)
    , levelAttachment (state, "level", levelKnob)
    , triggerModeAttachment (std::make_unique<ToggleListButtonAttachment> (state, "triggerMode", triggerModeButton))
    , mixModeAttachment (std::make_unique<ToggleListButtonAttachment> (state, "mixMode", mixModeButton))
{
    const std::pair<TextButtonWithStatusLight*, const char*> buttons[] {
        { &recordButton, "REC" },
        { &overdubButton, "OVER" },
        { &multiplyButton, "MULT" },
        { &retrigButton, "TRIG" },
        { &undoButton, "UNDO" },
        { &redoButton, "REDO" },
        { &muteButton, "MUTE" },
        { &resetButton, "RESET" },
    };

    for (auto& [button, caption] : buttons)
    {
        button->setButtonText (caption);
        addAndMakeVisible (*button);

        // No button latches, MUTE included: MUTE's on/off state lives in its parameter.
        button->setClickingTogglesState (false);
    }

    // Each lower control gets a centred caption label; resized later stacks each label and its
    // control into one column.
    const std::tuple<juce::Label*, juce::Component*, const char*> captions[] {
        { &triggerModeLabel, &triggerModeButton, "SWITCH MODE" },
        { &mixModeLabel, &mixModeButton, "MIX MODE" },
        { &feedbackLabel, &feedbackKnob, "FEEDBACK" },
        { &levelLabel, &levelKnob, "LEVEL" },
    };

    for (auto& [label, control, text] : captions)
    {
        label->setText (text, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*label);
        addAndMakeVisible (*control);
    }
}

MainPanelComponent::~MainPanelComponent() = default;

//==============================================================================
void MainPanelComponent::paint (juce::Graphics&)
{
}

void MainPanelComponent::resized()
{
    using juce::FlexBox;
    using juce::FlexItem;

    // Every box in this layout is a single-line flex box; only the direction, the main-axis
    // justification and the cross-axis alignment differ.
    const auto makeBox = [] (FlexBox::Direction direction,
                             FlexBox::JustifyContent justify,
                             FlexBox::AlignItems align)
    {
        return FlexBox (direction, FlexBox::Wrap::noWrap, FlexBox::AlignContent::stretch, align, justify);
    };

    // An item with flex 1 shares the free space equally with its siblings and fills the cross axis
    // of its box.
    const auto growing = [] (juce::Component& c)
    { return FlexItem (c).withFlex (1.0f).withAlignSelf (FlexItem::AlignSelf::stretch); };

    // The four flex-1 items take all of the row's width. In the 480-wide panel the row is 440 wide
    // after its 20-pixel side margins, so each button is 110 by 110 and its 100 by 100 box has 5
    // to spare on each side.
    auto topRow = makeBox (FlexBox::Direction::row, FlexBox::JustifyContent::flexStart, FlexBox::AlignItems::stretch);
    for (auto* b : { &recordButton, &overdubButton, &multiplyButton, &retrigButton })
        topRow.items.add (growing (*b));

    // MUTE and RESET come before UNDO and REDO on the panel.
    auto middleRow = makeBox (FlexBox::Direction::row, FlexBox::JustifyContent::center, FlexBox::AlignItems::stretch);
    for (auto* b : { &muteButton, &resetButton, &undoButton, &redoButton })
        middleRow.items.add (growing (*b));

    // The label and the control both override the column's centring and stretch to its full width;
    // the control takes the height left under the label, after a top margin of 10 for the toggles
    // and 0 for the knobs.
    const auto makeCaptionColumn = [&] (juce::Label& label, juce::Component& control, float controlTopMargin)
    {
        auto column = makeBox (FlexBox::Direction::column, FlexBox::JustifyContent::flexStart, FlexBox::AlignItems::center);
        column.items.add (FlexItem (label).withMinHeight (10.0f).withAlignSelf (FlexItem::AlignSelf::stretch));
        column.items.add (growing (control).withMargin ({ controlTopMargin, 0.0f, 0.0f, 0.0f }));
        return column;
    };

    // The FlexItems below refer to these boxes, so the boxes are kept in an array that lives until
    // performLayout has run.
    FlexBox captionColumns[] {
        makeCaptionColumn (triggerModeLabel, triggerModeButton, 10.0f),
        makeCaptionColumn (mixModeLabel, mixModeButton, 10.0f),
        makeCaptionColumn (feedbackLabel, feedbackKnob, 0.0f),
        makeCaptionColumn (levelLabel, levelKnob, 0.0f),
    };

    auto bottomRow = makeBox (FlexBox::Direction::row, FlexBox::JustifyContent::center, FlexBox::AlignItems::stretch);
    for (auto& column : captionColumns)
        bottomRow.items.add (FlexItem (column).withFlex (1.0f).withAlignSelf (FlexItem::AlignSelf::stretch));

    // Vertically the rows use 110 + 110 + (30 + 100) = 350 of the 480 height, so centring leaves
    // 65 above the top row and 65 below the bottom row.
    auto mainColumn = makeBox (FlexBox::Direction::column, FlexBox::JustifyContent::center, FlexBox::AlignItems::stretch);
    mainColumn.items.add (FlexItem (topRow).withHeight (110.0f).withMargin ({ 0.0f, 20.0f, 0.0f, 20.0f }));
    mainColumn.items.add (FlexItem (middleRow).withHeight (110.0f).withMargin ({ 0.0f, 20.0f, 0.0f, 20.0f }));
    mainColumn.items.add (FlexItem (bottomRow).withHeight (100.0f).withMargin ({ 30.0f, 20.0f, 0.0f, 20.0f }));

    // The editor keeps the panel's bounds at 480 by 480, so every number above is in unscaled
    // panel units.
    mainColumn.performLayout (getLocalBounds());
}
