// The editor inside the real instance, driven through the descriptor as a host drives it.
#include <gtest/gtest.h>

#include "editor/VPEditor.h"
#include "gui/vstgui.h"
#include "plugin/PluginEntry.h"
#include "tests/editor/FakeInstance.h"

namespace {

TEST(EditorInInstance, HostOpensMovesAndClosesTheEditor) {
    HostLog::get().reset();
    const int before = CBitmap::liveCount();
    AEffect* effect = createEffectInstance(recordingHost);
    ASSERT_NE(effect, nullptr);
    auto dispatch = [effect](VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
    };
    EXPECT_NE(effect->flags & effFlagsHasEditor, 0);

    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->bottom, 315);
    EXPECT_EQ(rect->right, 500);

    EXPECT_EQ(dispatch(effEditOpen), 1);
    auto* editor = dynamic_cast<VPEditor*>(static_cast<AudioEffect*>(effect->object)->getEditor());
    ASSERT_NE(editor, nullptr);
    dispatch(effEditIdle);

    // The host sets Velocity; the display follows at the next idle.
    effect->setParameter(effect, 1, 0.5f);
    EXPECT_TRUE(editor->isUpdateRequested());
    dispatch(effEditIdle);
    char text[kDisplayTextSize];
    editor->getVelocityDisplay()->getDisplayText(text);
    EXPECT_STREQ(text, "63");
    EXPECT_EQ(editor->getVelocitySlider()->handlePosition(), 219);

    // A drag to the top automates Volume to 1.0.
    HostLog::get().calls.clear();
    CFrame* frame = editor->getFrame();
    frame->onMouseDown(CPoint(101, 230), kLButton);
    frame->onMouseMoved(CPoint(101, 0), kLButton);
    frame->onMouseUp(CPoint(101, 0), 0);
    EXPECT_EQ(effect->getParameter(effect, 0), 1.0f);
    EXPECT_EQ(HostLog::get().count(audioMasterBeginEdit), 1);
    EXPECT_EQ(HostLog::get().count(audioMasterEndEdit), 1);
    editor->getVolumeDisplay()->getDisplayText(text);
    EXPECT_STREQ(text, "100%");

    // The menu's second entry switches the instance to its second program.
    frame->onMouseDown(CPoint(170, 100), kLButton);
    const CRect second = editor->getProgramMenu()->entryBounds(1);
    frame->onMouseDown(CPoint(second.left + 4, second.top + 4), kLButton);
    EXPECT_EQ(static_cast<AudioEffect*>(effect->object)->currentProgram(), 1);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.75f) << "the second program's own value";
    editor->getVolumeDisplay()->getDisplayText(text);
    EXPECT_STREQ(text, "75%") << "the display shows it";

    // The instance switched back another way than the menu (as the host's private request does):
    // the editor follows at its idle, and sets nothing.
    HostLog::get().calls.clear();
    static_cast<AudioEffect*>(effect->object)->setCurrentProgram(0);
    dispatch(effEditIdle);
    EXPECT_EQ(editor->getProgramMenu()->getCurrentIndex(), 0);
    editor->getVolumeDisplay()->getDisplayText(text);
    EXPECT_STREQ(text, "100%");
    editor->getVelocityDisplay()->getDisplayText(text);
    EXPECT_STREQ(text, "63");
    EXPECT_EQ(HostLog::get().count(audioMasterAutomate), 0);
    EXPECT_EQ(effect->getParameter(effect, 1), 0.5f);

    dispatch(effEditClose);
    dispatch(effClose);
    EXPECT_EQ(CBitmap::liveCount(), before);
    HostLog::get().reset();
}

}  // namespace
