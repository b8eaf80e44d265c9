#pragma once

#include "Editor.h"
#include "ParameterAccess.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

// Whether windows and menus can be opened on a screen. Without a display the framework's menus
// crash, so the tests that open one skip instead.
inline bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// The tests' narrow view of the editor's private drawing and drag state.
struct QVEditorTestAccess
{
    static const juce::Image& canvas (const QVEditor& e) { return e.canvas; }
    static const juce::Image& baseImage (const QVEditor& e) { return e.baseImage; }
    static const juce::Image& dotImage (const QVEditor& e, int knob) { return e.dotImages[knob]; }
    static const std::vector<QVEditor::LanePx>& lanes (const QVEditor& e, int knob) { return e.lanes[knob]; }
    static int dragKnob (const QVEditor& e) { return e.dragKnob; }

    static void drawPixelText (const QVEditor& e, juce::Image& target, const juce::String& text,
                               float centreX, float centreY, juce::Colour colour)
    {
        e.drawPixelText (target, text, centreX, centreY, colour);
    }

    static juce::PopupMenu zoomMenu (const QVEditor& e) { return e.zoomMenu(); }

    static void zoomMenuChosen (juce::Component::SafePointer<QVEditor> e, int result)
    {
        QVEditor::zoomMenuChosen (e, result);
    }
};

// A processor on the heap with an editor on top of it; the editor goes first.
class EditorFixture : public ::testing::Test
{
protected:
    using Access = QVEditorTestAccess;

    void makeEditor (int zoom = 1)
    {
        editor.reset();
        processor->uiScale = zoom;
        editor = std::make_unique<QVEditor> (*processor);
    }

    void SetUp() override { makeEditor(); }

    // Sets a parameter's plain value the way the host would.
    void setPlain (const char* id, float plain) { setPlainValue (*processor, id, plain); }

    float raw (const char* id) const { return rawValue (*processor, id); }

    void tick() { editor->timerCallback(); }

    juce::Colour canvasAt (int x, int y) const { return Access::canvas (*editor).getPixelAt (x, y); }
    juce::Colour baseAt (int x, int y) const { return Access::baseImage (*editor).getPixelAt (x, y); }

    std::unique_ptr<QVProcessor> processor = std::make_unique<QVProcessor>();
    std::unique_ptr<QVEditor> editor;
};
