// The editor keeps its drawing in an image, which the window shows when a display refresh
// changes no light colour. These tests paint the editor the way its window does (through the
// image) and the way it paints without the image, and compare every pixel of every control.

#include "ComponentImageCache.h"
#include "ControlRendering.h"
#include "LooperAudioProcessorEditor.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>

using ControlRendering::differences;
using ControlRendering::renderAtScale;
using ControlRendering::renderChildDirectly;
using WindowTestSupport::publishLight;

namespace
{
struct DisplayCase
{
    const char* name;
    int editorWidth, editorHeight;
    float displayScale;
    juce::Point<int> editorPosition; // in the window
    bool keepsImage;
};

void PrintTo (const DisplayCase& c, std::ostream* os) { *os << c.name; }

const DisplayCase displayCases[] {
    // Off the window's origin, as below a notice bar or inside a border.
    { "Editor480", 480, 480, 1.0f, { 3, 30 }, true },
    { "Editor960", 960, 960, 1.0f, { 3, 30 }, true },
    { "Editor480OnADoubleScaleDisplay", 480, 480, 2.0f, { 3, 30 }, true },
    // Where REC's corner lands on the window's origin, as when only the buttons repaint.
    { "Editor480WithRecAtTheOrigin", 480, 480, 1.0f, { -20, -65 }, true },
    { "Editor960WithRecAtTheOrigin", 960, 960, 1.0f, { -40, -130 }, true },
    { "Editor600By480", 600, 480, 1.0f, { 0, 0 }, true },
    // No whole-pixel scale: the editor paints itself directly.
    { "Editor600", 600, 600, 1.0f, { 3, 30 }, false },
    { "Editor480OnAOneAndAHalfScaleDisplay", 480, 480, 1.5f, { 3, 30 }, false },
};

// The buttons in the order of the editor's light table, with their own lights.
constexpr std::array<StatusLight, 8> buttonLights { StatusLight::Rec, StatusLight::Over, StatusLight::Mult, StatusLight::Trig, StatusLight::Undo, StatusLight::Redo, StatusLight::Mute, StatusLight::Reset };

constexpr std::array<float, 4> levels { 0.0f, 0.35f, 1.0f, 1.35f };

class EditorImageCacheTest : public ::testing::TestWithParam<DisplayCase>
{
protected:
    EditorImageCacheTest()
    {
        processor.editorWidth = GetParam().editorWidth;
        processor.editorHeight = GetParam().editorHeight;
        editor = std::make_unique<LooperAudioProcessorEditor> (processor);

        window.addAndMakeVisible (*editor);
        editor->setTopLeftPosition (GetParam().editorPosition);
        window.setSize (editor->getRight() + 2, editor->getBottom() + 1);
    }

    std::vector<TextButtonWithStatusLight*> buttons()
    {
        auto& p = editor->getMainPanel();
        return { &p.recordButton, &p.overdubButton, &p.multiplyButton, &p.retrigButton, &p.undoButton, &p.redoButton, &p.muteButton, &p.resetButton };
    }

    /** One display refresh that shows each button at the given level. */
    void refresh (const std::array<float, 8>& buttonLevels)
    {
        for (size_t i = 0; i < buttonLights.size(); ++i)
            if (buttonLevels[i] > 0.0f)
                publishLight (processor.statusLights[(size_t) buttonLights[i]], buttonLevels[i]);

        editor->updateStatusLights();

        for (size_t i = 0; i < buttonLights.size(); ++i)
            ASSERT_EQ (buttons()[i]->getLightLevel(), buttonLevels[i]) << "button " << i;
    }

    void setParameter (const char* id, float normalisedValue)
    {
        processor.getParameterState().getParameter (id)->setValueNotifyingHost (normalisedValue);
    }

    /** Paints the window through the editor's image and directly, and compares every control
        and the background between them. */
    void expectSameDrawing (const std::string& step)
    {
        const auto scale = GetParam().displayScale;
        const auto direct = renderChildDirectly (*editor, scale);
        const auto cached = renderAtScale (window, scale);

        const auto areaOf = [&] (juce::Component& c)
        {
            return (window.getLocalArea (&c, c.getLocalBounds()).toFloat() * scale)
                .getSmallestIntegerContainer()
                .getIntersection (direct.getBounds());
        };

        for (auto* control : editor->getMainPanel().getChildren())
            EXPECT_EQ (differences (direct, cached, areaOf (*control)), "") << step << ", control at " << control->getBounds().toString();

        EXPECT_EQ (differences (direct, cached, direct.getBounds()), "") << step << ", whole window";
        EXPECT_EQ (ComponentImageCache::of (*editor)->getImage().isValid(), GetParam().keepsImage) << step;
    }

    LooperAudioProcessor processor;
    juce::Component window;
    std::unique_ptr<LooperAudioProcessorEditor> editor;
};
} // namespace

TEST_P (EditorImageCacheTest, EveryButtonAtEveryLevelPressedAndNot)
{
    expectSameDrawing ("new editor");

    for (auto pressed : { false, true })
    {
        for (auto* b : buttons())
            b->setState (pressed ? juce::Button::buttonDown : juce::Button::buttonNormal);

        // Each refresh moves every button on to the next level, so each button shows each level.
        for (size_t shift = 0; shift < levels.size(); ++shift)
        {
            std::array<float, 8> buttonLevels {};
            for (size_t i = 0; i < buttonLevels.size(); ++i)
                buttonLevels[i] = levels[(i + shift) % levels.size()];

            refresh (buttonLevels);
            expectSameDrawing (std::string (pressed ? "pressed" : "released") + ", levels shifted by " + std::to_string (shift));
        }
    }
}

TEST_P (EditorImageCacheTest, LevelsBackAndForthNeverShowAnEarlierDrawing)
{
    // Alike levels (1 and 1.35, 0.35 and 0.3501, 0 twice) in between levels that differ, so the
    // kept image is reused and then must give way to the new level's drawing.
    const float sequence[] { 0.0f, 0.35f, 0.3501f, 1.0f, 1.35f, 1.0f, 0.35f, 0.0f, 0.0f, 1.35f, 0.0f, 0.5f, 0.35f };
    auto& rec = editor->getMainPanel().recordButton;

    for (auto level : sequence)
    {
        // REC follows the sequence and the other buttons follow it a step behind.
        std::array<float, 8> buttonLevels;
        buttonLevels.fill (rec.getLightLevel());
        buttonLevels[0] = level;

        refresh (buttonLevels);
        expectSameDrawing ("REC at " + std::to_string (level));

        // A second paint of the same refresh draws from the image alone.
        expectSameDrawing ("REC at " + std::to_string (level) + ", painted again");
    }

    // Pressing and hovering change the button's state without a change of level.
    rec.setState (juce::Button::buttonDown);
    refresh ({});
    expectSameDrawing ("REC pressed");

    rec.setState (juce::Button::buttonOver);
    refresh ({});
    expectSameDrawing ("REC hovered");

    rec.setState (juce::Button::buttonNormal);
    refresh ({});
    expectSameDrawing ("REC released");
}

TEST_P (EditorImageCacheTest, HostAutomationMovesTheKnobsAndToggles)
{
    const std::pair<const char*, float> changes[] {
        { "feedback", 0.25f },
        { "level", 0.0f },
        { "triggerMode", 1.0f },
        { "mixMode", 0.5f },
        { "mixMode", 1.0f },
        { "feedback", 1.0f },
        { "triggerMode", 0.0f },
    };

    for (auto [id, value] : changes)
    {
        setParameter (id, value);
        refresh ({});
        expectSameDrawing (std::string (id) + " at " + std::to_string (value));
    }
}

INSTANTIATE_TEST_SUITE_P (Displays, EditorImageCacheTest, ::testing::ValuesIn (displayCases), [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
/** Records every repaint of the component it is installed on, and passes it on: on the window,
    what reaches the window; on a button, what the button asks for. It paints the component as
    the framework would without it. */
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c)
        : owner (c)
    {
    }

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    void releaseResources() override {}

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        repaints.add (area);
        return true;
    }

    juce::Component& owner;
    juce::RectangleList<int> repaints;
};

struct EditorImageCacheAreasTest : ::testing::Test
{
    EditorImageCacheAreasTest()
    {
        window.addAndMakeVisible (editor);
        window.setSize (480, 480);
        window.setVisible (true);
        window.setCachedComponentImage (recorder);
    }

    /** The areas that the next paint draws anew into the editor's image, as "x y w h" each. */
    juce::String changedAreas()
    {
        juce::StringArray areas;
        for (auto& area : ComponentImageCache::of (editor)->getChangedAreas())
            areas.add (area.toString());
        return areas.joinIntoString ("; ");
    }

    juce::String areaOf (juce::Component& c) { return editor.getLocalArea (&c, c.getLocalBounds()).toString(); }

    void paintWindow() { renderAtScale (window, 1.0f); }

    LooperAudioProcessor processor;
    juce::Component window;
    LooperAudioProcessorEditor editor { processor };
    RepaintRecorder* recorder = new RepaintRecorder (window); // owned by the window
};
} // namespace

TEST_F (EditorImageCacheAreasTest, EveryRefreshAsksEveryButtonForARepaintAndOnlyChangesReachTheWindow)
{
    std::vector<std::pair<TextButtonWithStatusLight*, RepaintRecorder*>> buttons;

    for (auto* child : editor.getMainPanel().getChildren())
        if (auto* button = dynamic_cast<TextButtonWithStatusLight*> (child))
        {
            auto* buttonRecorder = new RepaintRecorder (*button); // owned by the button
            button->setCachedComponentImage (buttonRecorder);
            buttons.emplace_back (button, buttonRecorder);
        }

    ASSERT_EQ (buttons.size(), 8u);
    auto& mute = editor.getMainPanel().muteButton;
    paintWindow();

    // The mute light idle, lit, held at a level that draws alike, back at 0 and idle again.
    const struct
    {
        float level;
        bool muteChanges;
    } refreshes[] = { { 0.0f, false }, { 1.0f, true }, { 1.35f, false }, { 0.0f, true }, { 0.0f, false } };

    for (const auto& refresh : refreshes)
    {
        publishLight (processor.statusLights[(size_t) StatusLight::Mute], refresh.level);
        recorder->repaints.clear();

        for (auto& [button, buttonRecorder] : buttons)
            buttonRecorder->repaints.clear();

        editor.updateStatusLights();

        for (auto& [button, buttonRecorder] : buttons)
            EXPECT_EQ (buttonRecorder->repaints.getBounds(), button->getLocalBounds())
                << "level " << refresh.level << ": " << button->getButtonText() << " asked for no repaint of its whole area";

        const auto expected = refresh.muteChanges ? juce::RectangleList<int> (window.getLocalArea (&mute, mute.getLocalBounds()))
                                                  : juce::RectangleList<int>();
        EXPECT_EQ (recorder->repaints.getBounds(), expected.getBounds()) << "level " << refresh.level << ": what reached the window";
        paintWindow();
    }
}

TEST_F (EditorImageCacheAreasTest, RefreshesThatChangeNoColourKeepTheImage)
{
    auto& rec = editor.getMainPanel().recordButton;
    auto& light = processor.statusLights[(size_t) StatusLight::Rec];

    paintWindow();
    ASSERT_EQ (changedAreas(), "");

    // An idle refresh: every button repaints, and nothing needs drawing anew.
    editor.updateStatusLights();
    EXPECT_EQ (changedAreas(), "");

    publishLight (light, 1.0f);
    editor.updateStatusLights();
    EXPECT_EQ (changedAreas(), areaOf (rec)) << "a new colour";
    paintWindow();

    publishLight (light, 1.35f);
    editor.updateStatusLights();
    EXPECT_EQ (changedAreas(), "") << "1.35 draws as 1";

    editor.updateStatusLights();
    EXPECT_EQ (changedAreas(), areaOf (rec)) << "back to 0";
    paintWindow();

    // Repaints from anywhere else are always drawn anew.
    rec.setState (juce::Button::buttonOver);
    EXPECT_EQ (changedAreas(), areaOf (rec)) << "hover";
    paintWindow();

    processor.getParameterState().getParameter ("feedback")->setValueNotifyingHost (0.5f);
    EXPECT_EQ (changedAreas(), "240 325 110 90") << "knob";
}
