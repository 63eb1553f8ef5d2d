#pragma once

#include "LooperAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>

/** Helpers shared by the state block tests: what a processor holds, and blocks built by hand. */
namespace StateTest
{
/** The twelve parameter IDs in host order. */
inline const std::array<const char*, 12> parameterIds { "record", "overdub", "multiply", "retrig", "undo", "redo", "mute", "reset", "feedback", "level", "triggerMode", "mixMode" };

inline juce::RangedAudioParameter& parameter (LooperAudioProcessor& p, const char* id)
{
    auto* param = p.getParameterState().getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}

/** A parameter's value in its own range: 0 to 1 for the floats, the index for the choices. */
inline float value (LooperAudioProcessor& p, const char* id)
{
    auto& param = parameter (p, id);
    return param.convertFrom0to1 (param.getValue());
}

/** Sets a parameter as a host would, from a value in its own range. */
inline void setValue (LooperAudioProcessor& p, const char* id, float realValue)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (realValue));
}

/** Everything that a load may change: the twelve values and the editor size. */
struct Snapshot
{
    std::array<float, 12> values {};
    int width = 0;
    int height = 0;

    bool operator== (const Snapshot& other) const
    {
        return values == other.values && width == other.width && height == other.height;
    }
};

inline std::ostream& operator<< (std::ostream& os, const Snapshot& s)
{
    os << "{";

    for (size_t i = 0; i < s.values.size(); ++i)
        os << parameterIds[i] << "=" << s.values[i] << " ";

    return os << "size=" << s.width << "x" << s.height << "}";
}

inline Snapshot snapshot (LooperAudioProcessor& p)
{
    Snapshot s;

    for (size_t i = 0; i < parameterIds.size(); ++i)
        s.values[i] = value (p, parameterIds[i]);

    s.width = p.editorWidth.load();
    s.height = p.editorHeight.load();
    return s;
}

/** Values that differ from every default and from those of otherValues(). */
inline const std::array<float, 12> someValues { 0.25f, 0.5f, 0.75f, 0.125f, 0.375f, 0.625f, 0.875f, 0.3125f, 0.2f, 0.6f, 1.0f, 2.0f };
inline const std::array<float, 12> otherValues { 0.5f, 0.25f, 0.125f, 0.75f, 0.625f, 0.375f, 0.1875f, 0.9375f, 0.7f, 0.4f, 1.0f, 1.0f };

inline void setValues (LooperAudioProcessor& p, const std::array<float, 12>& values, int width, int height)
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
        setValue (p, parameterIds[i], values[i]);

    p.editorWidth = width;
    p.editorHeight = height;
}

inline juce::MemoryBlock save (LooperAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void load (LooperAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

inline juce::uint32 lengthField (const juce::MemoryBlock& block)
{
    return juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
}

inline void setLengthField (juce::MemoryBlock& block, juce::uint32 length)
{
    for (size_t i = 0; i < 4; ++i)
        block[4 + i] = (char) ((length >> (8 * i)) & 0xff);
}

/** The XML text of a block, as far as its length field and its data reach. */
inline juce::String textOf (const juce::MemoryBlock& block)
{
    const auto length = juce::jmin ((size_t) lengthField (block), block.getSize() - 8);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) length);
}

inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::parseXML (textOf (block));
}

/** A block in the binary XML form around any bytes: magic, length, the bytes, a 0 byte. */
inline juce::MemoryBlock blockFromBytes (const char* bytes, size_t numBytes)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) numBytes);
    out.write (bytes, numBytes);
    out.writeByte (0);
    out.flush();
    return block;
}

inline juce::MemoryBlock blockFromText (const juce::String& text)
{
    return blockFromBytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

inline juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

inline juce::XmlElement* findParam (juce::XmlElement& root, const char* id)
{
    return root.getChildByAttribute ("id", id);
}
} // namespace StateTest
