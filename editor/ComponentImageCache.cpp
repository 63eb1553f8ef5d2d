#include "ComponentImageCache.h"

#include "ExactlyEqual.h"

#include <cmath>
#include <optional>
#include <utility>

namespace
{
// Past this many image pixels the component paints itself directly rather than hold a huge image.
constexpr juce::int64 maximumImagePixels = 4096 * 4096;

// Beyond this many separate changed areas they are merged into the whole component.
constexpr int maximumChangedAreas = 64;

// The image reaches this far past the component's right and bottom edges, in the component's
// pixels: the renderer treats the last column of an image differently from columns inside one
// (JUCE 8 leaves it a grey level darker), and the image must match the drawing inside the
// window. Its pixels are the window's target's, from the target's origin on.
constexpr int imageMargin = 1;

bool isWholePixelTransform (const juce::AffineTransform& t)
{
    const auto whole = [] (float x)
    { return exactlyEqual (x, std::round (x)); };

    return exactlyEqual (t.mat01, 0.0f) && exactlyEqual (t.mat10, 0.0f) && exactlyEqual (t.mat11, t.mat00) && t.mat00 >= 1.0f
           && whole (t.mat00) && whole (t.mat02) && whole (t.mat12);
}

/** Where a context draws a component: the transform from the component's coordinates to the
    pixels of the context's target, and whether the renderer holds it as a bare translation. */
struct Placement
{
    juce::AffineTransform transform;
    bool onlyTranslated = true;
};

/** The placement that the framework's software renderer holds, or none for any other context.
    The renderer adds it to every coordinate in floating point before it rounds the result to its
    sub-pixel grid, so a drawing is exact only at the placement it was made at: the same outline at
    another whole-pixel offset can come out a grey level apart where an edge lies on the grid. */
std::optional<Placement> softwarePlacementOf (juce::Graphics& g)
{
    // The renderer keeps its state to itself; a derived class may name it, and so read it.
    struct StateOf : juce::LowLevelGraphicsSoftwareRenderer
    {
        static Placement of (juce::LowLevelGraphicsSoftwareRenderer& renderer)
        {
            const auto& transform = (renderer.*&StateOf::stack)->transform;
            return { transform.getTransform(), transform.isOnlyTranslated };
        }
    };

    if (auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()))
        return StateOf::of (*software);

    return std::nullopt;
}

/** The software renderer's placement; other renderers are taken to place the component at the
    target's origin, at their pixel scale. */
Placement placementOf (juce::Graphics& g)
{
    if (const auto software = softwarePlacementOf (g))
        return *software;

    const auto scale = juce::AffineTransform::scale (g.getInternalContext().getPhysicalPixelScaleFactor());
    return { scale, scale.isOnlyTranslation() };
}

/** True if everything visible inside the component is placed by whole-pixel offsets and scales.
    Only then is the drawing the same wherever it lands in the window: at a fractional scale the
    renderer's rounding depends on the drawing's position, so a kept image would not match. */
bool drawsOnWholePixels (const juce::Component& component)
{
    for (auto* child : component.getChildren())
        if (child->isVisible()
            && ((child->isTransformed() && ! isWholePixelTransform (child->getTransform())) || ! drawsOnWholePixels (*child)))
            return false;

    return true;
}
} // namespace

ComponentImageCache::ComponentImageCache (juce::Component& c)
    : owner (c)
{
}

ComponentImageCache::~ComponentImageCache() = default;

ComponentImageCache* ComponentImageCache::of (juce::Component& component)
{
    return dynamic_cast<ComponentImageCache*> (component.getCachedComponentImage());
}

ComponentImageCache::ScopedUnchangedArea::ScopedUnchangedArea (ComponentImageCache* c, juce::Rectangle<int> area)
    : cache (c)
{
    if (cache != nullptr)
        previousArea = std::exchange (cache->unchangedArea, area);
}

ComponentImageCache::ScopedUnchangedArea::~ScopedUnchangedArea()
{
    if (cache != nullptr)
        cache->unchangedArea = previousArea;
}

ComponentImageCache::ScopedRepaintBatch::ScopedRepaintBatch (ComponentImageCache* c)
    : cache (c)
{
    if (cache != nullptr)
        ++cache->batchDepth;
}

ComponentImageCache::ScopedRepaintBatch::~ScopedRepaintBatch()
{
    if (cache != nullptr && --cache->batchDepth == 0)
        cache->sendHeldRepaints();
}

//==============================================================================
void ComponentImageCache::paint (juce::Graphics& g)
{
    const auto bounds = owner.getLocalBounds();

    // The image is drawn at the window's own placement, pixel for pixel on the window's target,
    // so that every coordinate the renderer computes, and its rounding, is the window's.
    const auto placement = placementOf (g);
    const auto& t = placement.transform;
    const auto wholeScale = juce::roundToInt (t.mat00);
    const auto origin = juce::Point<int> (juce::roundToInt (t.mat02), juce::roundToInt (t.mat12));
    const auto area = bounds.withSize (bounds.getWidth() + imageMargin, bounds.getHeight() + imageMargin) * wholeScale + origin;

    // Only a whole-pixel placement copies the image one to one into the window; anything else
    // would resample it. The image holds the target's pixels from its origin to the component's
    // far edges, and a component wholly left of or above the target shows nothing of it.
    // Translucency and effects are left to the framework's own painting.
    if (! isWholePixelTransform (t)
        || placement.onlyTranslated != t.isOnlyTranslation()
        || bounds.isEmpty()
        || area.getRight() <= 0
        || area.getBottom() <= 0
        || (juce::int64) area.getRight() * area.getBottom() > maximumImagePixels
        || owner.getAlpha() < 1.0f
        || owner.getComponentEffect() != nullptr
        || ! drawsOnWholePixels (owner))
    {
        releaseResources();
        owner.paintEntireComponent (g, false);
        return;
    }

    const auto opaque = owner.isOpaque();

    if (image.isNull()
        || image.getWidth() != area.getRight()
        || image.getHeight() != area.getBottom()
        || image.hasAlphaChannel() == opaque)
    {
        // An opaque component covers every pixel, so its image needs no alpha and copies faster.
        image = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB,
                             area.getRight(),
                             area.getBottom(),
                             true,
                             juce::SoftwareImageType());
        changedAreas = bounds;
    }

    // A drawing made at another placement may differ from the window's in any edge pixel.
    if (imagePlacement != t || imageOnlyTranslated != placement.onlyTranslated)
    {
        imagePlacement = t;
        imageOnlyTranslated = placement.onlyTranslated;
        changedAreas = bounds;
    }

    if (! changedAreas.isEmpty())
    {
        if (! opaque)
            for (const auto& changed : changedAreas)
                image.clear (changed * wholeScale + origin);

        juce::Graphics imageGraphics (image);
        imageGraphics.addTransform (t);

        if (imageGraphics.reduceClipRegion (changedAreas))
            owner.paintEntireComponent (imageGraphics, false);

        changedAreas.clear();
    }

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (bounds);
    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) -origin.x, (float) -origin.y).scaled (1.0f / (float) wholeScale));
}

bool ComponentImageCache::invalidateAll()
{
    return invalidate (owner.getLocalBounds());
}

bool ComponentImageCache::invalidate (const juce::Rectangle<int>& area)
{
    // A held repaint on its way to the window: its area was marked when it came in.
    if (sendingHeldRepaints)
        return true;

    // A repaint that changes no pixel of the kept image has nothing to draw, here or in the
    // window, which already shows that image.
    if (image.isValid() && ! unchangedArea.isEmpty() && unchangedArea.contains (area))
        return false;

    // Without an image the next paint draws everything anew anyway.
    if (image.isValid())
    {
        changedAreas.add (area);

        if (changedAreas.getNumRectangles() > maximumChangedAreas)
            changedAreas = changedAreas.getBounds();
    }

    if (batchDepth > 0)
    {
        // Overlaps are left for the window to sort out, as it does for repaints that come one
        // by one; the list keeps its storage from one batch to the next.
        heldRepaints.addWithoutMerging (area);
        return false;
    }

    return true;
}

void ComponentImageCache::sendHeldRepaints()
{
    // Joining areas that touch leaves exactly the same pixels to repaint, in fewer pieces, and
    // the window then clears, draws and sends each piece once.
    heldRepaints.consolidate();

    const juce::ScopedValueSetter<bool> sending (sendingHeldRepaints, true);

    for (const auto& area : heldRepaints)
        owner.repaint (area);

    heldRepaints.clear();
}

void ComponentImageCache::releaseResources()
{
    image = {};
    imagePlacement = {};
    imageOnlyTranslated = true;
    changedAreas.clear();
}
