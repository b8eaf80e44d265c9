// Mouse control of the panel: hit regions, gestures, knob drags, double-click defaults and the
// zoom menu, driven with synthesised mouse events.

#include "EditorTestAccess.h"

#include <map>
#include <string>
#include <vector>

namespace
{
// Records what the host would see of the parameters: gestures and value changes, in order.
class HostLog : private juce::AudioProcessorParameter::Listener
{
public:
    // Registers with each parameter, so changes made before the log is created are not recorded.
    // The processor must outlive the log, which keeps a reference to it.
    explicit HostLog (QVProcessor& p) : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }

    // The parameters keep a bare pointer to this listener, so it has to be taken off each one
    // before it dies, or the next change would call into a destroyed object.
    ~HostLog() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }

    // One entry per callback in arrival order, such as "begin mix", "set mix", "end mix". Values
    // are left out; tests read those through raw().
    std::vector<std::string> events;

private:
    std::string idOf (int index) const
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return param->getParameterID().toStdString();
    }

    // JUCE calls this for a set even when the value stays the same, which is how a minus press at
    // 1 still shows up as "set repeats".
    void parameterValueChanged (int index, float) override { events.push_back ("set " + idOf (index)); }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ((starting ? "begin " : "end ") + idOf (index));
    }

    QVProcessor& processor;
};

class EditorMouseTest : public EditorFixture
{
protected:
    // Press position and current position are the same point, so JUCE's own distance from the drag
    // start is zero in these events. The drag tests therefore pass only if the editor remembers
    // the press point itself. Points are in window pixels, before division by the zoom.
    juce::MouseEvent event (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 editor.get(), editor.get(), now, p.toFloat(), now, clicks, false);
    }

    void press (juce::Point<int> p) { editor->mouseDown (event (p)); }
    void release (juce::Point<int> p) { editor->mouseUp (event (p)); }
    void click (juce::Point<int> p)
    {
        press (p);
        release (p);
    }

    // A left-button drag from one window point to another, as separate drag events.
    void drag (juce::Point<int> from, std::initializer_list<juce::Point<int>> path)
    {
        press (from);
        for (const auto& p : path)
            editor->mouseDrag (event (p));
        release (path.size() > 0 ? *(path.end() - 1) : from);
    }

    // Two complete clicks come first and the double-click call last, so whatever a single press
    // does has happened twice before the editor hears of the double-click.
    void doubleClick (juce::Point<int> p)
    {
        click (p);
        click (p);
        editor->mouseDoubleClick (event (p, juce::ModifierKeys::leftButtonModifier, 2));
    }

    struct Controls
    {
        float bypass, sync, repeats;
        // Index of the knob being dragged, 0 to 3 for mix, clock, speed and volume, or -1 when
        // there is none.
        int dragKnob;
    };

    Controls controls() const { return { raw ("bypass"), raw ("sync"), raw ("repeats"), Access::dragKnob (*editor) }; }
};

//==============================================================================
TEST_F (EditorMouseTest, PressesHitTheFirstRegionInOrder)
{
    // Starting from sync off, bypass off and 5 repeats; each press at zoom 1 on a fresh state.
    const struct
    {
        // Many points sit on region edges. The bar starts at x 208 with cells 11 pixels wide: 218
        // gives (218 - 208) / 11 + 1 = 1, 219 gives 2 and 317 gives 10. Knob squares reach 46
        // pixels either side of their centre, so mix covers 109 to 201 and clock starts at 209.
        int x, y;
        float bypass, sync, repeats;
        int dragKnob;
    } cases[] = {
        { 431, 250, 1, 0, 5, -1 }, // SYNC and BYPASS overlap: BYPASS wins
        { 432, 250, 1, 0, 5, -1 },
        { 429, 250, 0, 1, 5, -1 },
        { 352, 250, 0, 1, 5, -1 },
        { 510, 274, 1, 0, 5, -1 },
        { 511, 250, 0, 0, 5, -1 },
        { 350, 250, 0, 0, 6, -1 }, // last column of plus
        { 351, 250, 0, 0, 5, -1 }, // in no region
        { 320, 247, 0, 0, 6, -1 },
        { 174, 273, 0, 0, 4, -1 }, // minus
        { 204, 247, 0, 0, 4, -1 },
        { 208, 260, 0, 0, 1, -1 }, // repeats bar cells
        { 218, 245, 0, 0, 1, -1 },
        { 219, 275, 0, 0, 2, -1 },
        { 262, 260, 0, 0, 5, -1 },
        { 307, 260, 0, 0, 10, -1 },
        { 317, 260, 0, 0, 10, -1 },
        { 318, 260, 0, 0, 5, -1 }, // between the bar and the plus button: nothing
        { 319, 260, 0, 0, 5, -1 },
        { 262, 244, 0, 0, 5, -1 }, // above the bar
        { 155, 151, 0, 0, 5, 0 },  // knob squares
        { 109, 105, 0, 0, 5, 0 },
        { 201, 197, 0, 0, 5, 0 },
        { 202, 151, 0, 0, 5, -1 },
        { 209, 151, 0, 0, 5, 1 },
        { 355, 197, 0, 0, 5, 2 },
        { 455, 105, 0, 0, 5, 3 },
        { 455, 104, 0, 0, 5, -1 },
        { 455, 198, 0, 0, 5, -1 },
        { 10, 10, 0, 0, 5, -1 },
    };

    for (const auto& c : cases)
    {
        // Presses on SYNC and BYPASS toggle, so without this reset a row would inherit the state
        // the row before it left behind.
        setPlain ("bypass", 0.0f);
        setPlain ("sync", 0.0f);
        setPlain ("repeats", 5.0f);
        press ({ c.x, c.y });

        // Taken before the release, because releasing sets dragKnob back to -1.
        const auto after = controls();
        const auto where = std::to_string (c.x) + "," + std::to_string (c.y);
        EXPECT_EQ (after.bypass, c.bypass) << where;
        EXPECT_EQ (after.sync, c.sync) << where;
        EXPECT_EQ (after.repeats, c.repeats) << where;
        EXPECT_EQ (after.dragKnob, c.dragKnob) << where;

        release ({ c.x, c.y });
        EXPECT_EQ (Access::dragKnob (*editor), -1) << where;
    }
}

TEST_F (EditorMouseTest, WindowPointsAreDividedByTheZoomFactor)
{
    makeEditor (2);
    press ({ 310, 302 });
    EXPECT_EQ (Access::dragKnob (*editor), 0) << "(155, 151) at zoom 2 is the mix knob";
    release ({ 310, 302 });

    makeEditor (3);
    press ({ 1500, 800 });
    EXPECT_EQ (raw ("bypass"), 1.0f) << "(500, 266) at zoom 3 is BYPASS";
    EXPECT_EQ (Access::dragKnob (*editor), -1);

    // knobAt truncates each coordinate by the factor itself.
    EXPECT_EQ (editor->knobAt ({ 3 * 109, 3 * 105 }), 0);
    // 326 / 3 truncates to 108, one column left of the mix square. The next check uses 605 / 3 =
    // 201 and 593 / 3 = 197, the last column and row inside; 606 / 3 = 202 is already outside.
    EXPECT_EQ (editor->knobAt ({ 3 * 109 - 1, 3 * 105 }), -1);
    EXPECT_EQ (editor->knobAt ({ 3 * 202 - 1, 3 * 198 - 1 }), 0);
    EXPECT_EQ (editor->knobAt ({ 3 * 202, 3 * 151 }), -1);
}

TEST_F (EditorMouseTest, ButtonsSendTheRightGestures)
{
    const struct
    {
        int startRepeats;
        juce::Point<int> where;
        float repeats;
        std::vector<std::string> events;
    } cases[] = {
        { 1, { 180, 260 }, 1, { "begin repeats", "set repeats", "end repeats" } },   // minus at 1: unchanged
        { 10, { 335, 260 }, 10, { "begin repeats", "set repeats", "end repeats" } }, // plus at 10: unchanged
        { 3, { 335, 260 }, 4, { "begin repeats", "set repeats", "end repeats" } },
        { 3, { 240, 260 }, 3, { "begin repeats", "set repeats", "end repeats" } }, // the bar sets 3 again
        { 3, { 400, 260 }, 3, { "set sync" } },                                    // toggles: no gesture
        { 3, { 470, 260 }, 3, { "set bypass" } },
        { 3, { 155, 151 }, 3, { "begin mix", "end mix" } }, // a knob press without a drag
        { 3, { 318, 260 }, 3, {} },
    };

    for (const auto& c : cases)
    {
        setPlain ("repeats", static_cast<float> (c.startRepeats));
        // Created after the start value is set, so that change stays out of the log, and destroyed
        // at the end of each row, so the rows do not mix.
        HostLog log (*processor);
        click (c.where);
        EXPECT_EQ (raw ("repeats"), c.repeats) << c.where.toString();
        EXPECT_EQ (log.events, c.events) << c.where.toString();
    }
}

TEST_F (EditorMouseTest, KnobDragsFromThePressPoint)
{
    // A knob's full travel is 90 pixels times the zoom, upwards being more. At zoom 2, -45 is 45 /
    // 180 = 0.25, so mix goes from 0.5 to 0.75. Speed works on (semitones + 12) / 24: from 5 it
    // starts at 0.7083, -8 at zoom 2 adds 0.0444, and 0.7528 * 24 = 18.07 rounds to 18, or +6.
    const struct
    {
        int zoom;
        const char* id;
        float startPlain;
        std::vector<int> dys;
        float expected;
    } cases[] = {
        { 1, "mix", 0.5f, { -45 }, 1.0f },
        { 1, "mix", 0.5f, { 45 }, 0.0f },
        { 1, "mix", 0.5f, { -200, 0 }, 0.5f }, // overshoot and back: no offset
        { 1, "mix", 0.5f, { -1 }, 0.511f },    // one pixel, snapped to the parameter's 0.001 steps
        { 2, "mix", 0.5f, { -45 }, 0.75f },
        { 3, "volume", 0.87f, { -270 }, 1.0f },
        { 2, "clock", 0.2f, { 18 }, 0.1f },
        { 1, "speed", 0.0f, { -2 }, 1.0f }, // 0.5222 rounds to 13/24: +1 semitone
        { 1, "speed", 0.0f, { -1 }, 0.0f }, // 0.5111 rounds back to 12/24
        { 1, "speed", 0.0f, { 90 }, -12.0f },
        { 2, "speed", 5.0f, { -8 }, 6.0f },
    };

    const std::map<std::string, int> knobOf { { "mix", 0 }, { "clock", 1 }, { "speed", 2 }, { "volume", 3 } };

    for (const auto& c : cases)
    {
        makeEditor (c.zoom);
        setPlain (c.id, c.startPlain);

        const auto knob = knobOf.at (c.id);
        // Off the knob's centre on purpose: the value must follow the distance from this press
        // point, not from the centre. Scaled to window pixels like the mouse events.
        const juce::Point<int> start ((static_cast<int> (QVEditor::kCX[knob]) + 10) * c.zoom, 140 * c.zoom);
        std::vector<juce::Point<int>> path;
        for (const auto dy : c.dys)
            path.push_back (start.translated (dy == 0 ? 0 : 7, dy)); // sideways movement is ignored

        HostLog log (*processor);
        press (start);
        for (const auto& p : path)
            editor->mouseDrag (event (p));
        release (path.back());

        const auto what = std::string (c.id) + " zoom " + std::to_string (c.zoom) + " last dy " + std::to_string (c.dys.back());
        EXPECT_NEAR (raw (c.id), c.expected, 1e-6) << what;
        // front() and back() are undefined on an empty vector, so the test stops here if the
        // gesture is missing. The number of "set" events between the two is not checked.
        ASSERT_GE (log.events.size(), 2u) << what;
        EXPECT_EQ (log.events.front(), "begin " + std::string (c.id)) << what;
        EXPECT_EQ (log.events.back(), "end " + std::string (c.id)) << what;
    }
}

TEST_F (EditorMouseTest, DragWithoutAKnobPressChangesNothing)
{
    setPlain ("repeats", 4.0f);
    HostLog log (*processor);

    // Pressing a button or empty panel starts no drag.
    for (const auto& start : { juce::Point<int> (335, 260), juce::Point<int> (318, 260), juce::Point<int> (20, 20) })
    {
        press (start);
        // 60 pixels up at zoom 1 would be two thirds of a knob's travel, so a drag started by
        // mistake would show in the log.
        editor->mouseDrag (event (start.translated (0, -60)));
        release (start.translated (0, -60));
    }

    EXPECT_EQ (raw ("mix"), 0.5f);
    EXPECT_EQ (raw ("repeats"), 5.0f) << "only the plus press itself counts";
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin repeats", "set repeats", "end repeats" }));
}

TEST_F (EditorMouseTest, DoubleClickResetsKnobsToTheirDefaults)
{
    setPlain ("mix", 0.9f);
    setPlain ("clock", 0.1f);
    setPlain ("speed", 7.0f);
    setPlain ("volume", 0.2f);

    for (int knob = 0; knob < 4; ++knob)
        doubleClick ({ static_cast<int> (QVEditor::kCX[knob]), 151 });

    EXPECT_EQ (raw ("mix"), 0.5f);
    EXPECT_EQ (raw ("clock"), 0.5f);
    EXPECT_EQ (raw ("speed"), 0.0f);
    EXPECT_NEAR (raw ("volume"), 0.87f, 1e-6); // snapped to the parameter's 0.001 steps

    // Elsewhere a double-click is just its two presses.
    setPlain ("repeats", 3.0f);
    // 3 + 1 + 1 = 5: each press adds one and the double-click call adds nothing.
    doubleClick ({ 335, 260 });
    EXPECT_EQ (raw ("repeats"), 5.0f);

    // Two toggles cancel out, so both switches end where they began; a third toggle on the
    // double-click would leave them on.
    doubleClick ({ 400, 260 });
    doubleClick ({ 470, 260 });
    EXPECT_EQ (raw ("sync"), 0.0f);
    EXPECT_EQ (raw ("bypass"), 0.0f);
}

TEST_F (EditorMouseTest, DoubleClickResetIsOneChangeOutsideAnyGesture)
{
    setPlain ("mix", 0.9f);
    HostLog log (*processor);
    doubleClick ({ 150, 160 });

    // The two empty pairs are the two presses, which move nothing. The reset follows the second
    // release as a bare "set", because no gesture is open by then.
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin mix", "end mix", "begin mix", "end mix", "set mix" }));
    EXPECT_EQ (raw ("mix"), 0.5f);
}

TEST_F (EditorMouseTest, KnobValueAndSetKnobValueClampAndSnap)
{
    // setKnobValue takes a position, limits it to 0..1, and for speed rounds v * 24 to a whole
    // step before subtracting 12: 0.52 * 24 = 12.48 gives 0 semitones, while 0.53 * 24 = 12.72
    // gives +1.
    const struct
    {
        int knob;
        float v, expectedRaw;
    } cases[] = {
        { 0, -0.5f, 0.0f },
        { 0, 1.7f, 1.0f },
        { 3, 0.25f, 0.25f },
        { 2, 0.52f, 0.0f },
        { 2, 0.53f, 1.0f },
        { 2, -1.0f, -12.0f },
        { 2, 2.0f, 12.0f },
        { 2, 0.0625f, -10.0f }, // 1.5 steps above the bottom: halves round away from zero
        { -1, 0.3f, 0.0f },     // not a knob: nothing happens (speed stays as set below)
        { 4, 0.3f, 0.0f },
    };

    for (const auto& c : cases)
    {
        setPlain ("speed", 0.0f);
        setPlain ("mix", 0.5f);
        setPlain ("volume", 0.5f);
        editor->setKnobValue (c.knob, c.v);

        // Indices that are not knobs fall through to speed, set to 0 above, so for -1 and 4 the
        // check is that speed did not move.
        const char* id = c.knob == 0 ? "mix" : c.knob == 3 ? "volume"
                                                           : "speed";
        EXPECT_NEAR (raw (id), c.expectedRaw, 1e-6) << "knob " << c.knob << " v " << c.v;
        if (c.knob >= 0 && c.knob < 4)
        {
            // The position read back is that of the snapped value: after setting 0.0625 speed
            // holds -10, and (-10 + 12) / 24 is 0.0833.
            EXPECT_NEAR (editor->knobValue (c.knob), c.knob == 2 ? (c.expectedRaw + 12.0f) / 24.0f : c.expectedRaw, 1e-6);
        }
    }
}

//==============================================================================
TEST_F (EditorMouseTest, RightClickOpensTheZoomMenuAndStartsNoDrag)
{
    if (! haveDisplay())
        GTEST_SKIP() << "opens a menu on the screen: needs a display (scripts/test runs the tests under Xvfb)";
    HostLog log (*processor);
    editor->setVisible (true);
    editor->addToDesktop (0);

    editor->mouseDown (event ({ 155, 151 }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (Access::dragKnob (*editor), -1);

    // 51 pixels up would take mix from 0.5 to its top of 1 if a drag had begun, since 51 / 90 is
    // 0.57.
    editor->mouseDrag (event ({ 155, 100 }, juce::ModifierKeys::rightButtonModifier));
    editor->mouseUp (event ({ 155, 100 }));
    EXPECT_EQ (raw ("mix"), 0.5f);
    EXPECT_TRUE (log.events.empty());

    // The menu is open; dismissing it changes nothing.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (processor->uiScale, 1);
    EXPECT_EQ (editor->getWidth(), 528);
}

TEST_F (EditorMouseTest, ZoomMenuOffersThreeSizesWithTheCurrentTicked)
{
    // 4 is a zoom the editor can be given but the menu does not offer, so then no entry is ticked.
    for (const int zoom : { 1, 2, 3, 4 })
    {
        makeEditor (zoom);
        const auto menu = Access::zoomMenu (*editor);
        juce::PopupMenu::MenuItemIterator items (menu);
        std::vector<std::string> seen;
        while (items.next())
        {
            const auto& item = items.getItem();
            EXPECT_TRUE (item.isEnabled);
            // Item ID, text and a star for the tick. The IDs equal the zoom factors, the number
            // zoomMenuChosen receives in the tests below.
            seen.push_back (std::to_string (item.itemID) + " " + item.text.toStdString() + (item.isTicked ? " *" : ""));
        }

        std::vector<std::string> expected { "1 1x size", "2 2x size", "3 3x size" };
        if (zoom <= 3)
            expected[static_cast<size_t> (zoom - 1)] += " *";
        EXPECT_EQ (seen, expected) << "zoom " << zoom;
    }
}

TEST_F (EditorMouseTest, ChoosingASizeResizesTheEditor)
{
    const struct
    {
        // The rows run in order on one editor. Choosing 3 twice must leave the size as it is, and
        // the results 0 and -1 must keep the zoom the row before left, which is 1.
        int result, zoom, width, height;
    } cases[] = {
        { 2, 2, 1056, 576 },
        { 3, 3, 1584, 864 },
        { 3, 3, 1584, 864 },
        { 1, 1, 528, 288 },
        { 0, 1, 528, 288 }, // dismissed
        { -1, 1, 528, 288 },
    };

    for (const auto& c : cases)
    {
        Access::zoomMenuChosen (editor.get(), c.result);
        EXPECT_EQ (processor->uiScale, c.zoom) << "result " << c.result;
        EXPECT_EQ (editor->getWidth(), c.width) << "result " << c.result;
        EXPECT_EQ (editor->getHeight(), c.height) << "result " << c.result;
    }

    // After a zoom change, presses map through the new factor.
    Access::zoomMenuChosen (editor.get(), 2);
    // 310 / 2 = 155 and 302 / 2 = 151, the mix knob's centre. With the factor still at 1, y 302
    // would lie below the 288 rows of the panel.
    press ({ 310, 302 });
    EXPECT_EQ (Access::dragKnob (*editor), 0);
    release ({ 310, 302 });
}

TEST_F (EditorMouseTest, MenuAnswerAfterTheEditorIsGoneDoesNothing)
{
    // The menu's callback holds a safe pointer taken while the editor was alive.
    juce::Component::SafePointer<QVEditor> held (editor.get());
    // Destroying the component sets the safe pointer to null, so the call below delivers an answer
    // for an editor that no longer exists.
    editor.reset();
    Access::zoomMenuChosen (held, 3);
    EXPECT_EQ (processor->uiScale, 1);

    // The real menu, left open while its editor is destroyed, then dismissed.
    if (! haveDisplay())
        GTEST_SKIP() << "opens a menu on the screen: needs a display (scripts/test runs the tests under Xvfb)";
    makeEditor();
    editor->setVisible (true);
    editor->addToDesktop (0);
    editor->mouseDown (event ({ 20, 20 }, juce::ModifierKeys::rightButtonModifier));
    // The menu stays open after its editor is gone, which the true result below confirms. Its
    // answer then has no editor to resize.
    editor.reset();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (processor->uiScale, 1);
}
} // namespace
