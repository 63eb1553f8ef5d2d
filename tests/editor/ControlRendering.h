#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

// Helpers for the control tests: paint a component into an image, with no window, and read
// colours back as "#aarrggbb" strings so that failures print readably.
namespace ControlRendering
{
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

inline std::string hex (juce::Colour colour)
{
    return "#" + juce::String::toHexString (colour.getARGB()).paddedLeft ('0', 8).toStdString();
}

inline std::string pixel (const juce::Image& image, int x, int y)
{
    return hex (image.getPixelAt (x, y));
}

/** The most opaque pixel of an area, and of those the brightest, as "#aarrggbb": on a transparent
    or darker background, a pixel that the drawing covers fully. */
inline std::string brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto strength = [] (juce::Colour c)
    { return c.getAlpha() * 256 + c.getRed(); };

    auto brightest = image.getPixelAt (area.getX(), area.getY());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (strength (image.getPixelAt (x, y)) > strength (brightest))
                brightest = image.getPixelAt (x, y);

    return hex (brightest);
}

/** The rows of an area that hold any pixel differing from the given background colour. */
inline juce::Range<int> inkRows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    juce::Range<int> rows;
    bool found = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != background)
            {
                rows = found ? rows.getUnionWith (juce::Range<int> (y, y + 1)) : juce::Range<int> (y, y + 1);
                found = true;
            }

    return rows;
}
} // namespace ControlRendering
