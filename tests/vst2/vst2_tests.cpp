// The VST 2 base classes as a host sees them through the descriptor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/DescriptorAnswers.h"
#include "tests/support/RecordingHost.h"
#include "vst2/AEffEditor.h"
#include "vst2/AudioEffectX.h"

namespace {

using testsupport::HostLog;
using testsupport::recordingHost;

class TestEffect : public AudioEffectX {
public:
    explicit TestEffect(audioMasterCallback host, bool* destroyed = nullptr)
        : AudioEffectX(host, 1, 2), destroyed(destroyed) {
        isSynth();
    }
    ~TestEffect() override {
        if (destroyed) *destroyed = true;
    }
    void setParameter(VstInt32 index, float value) override {
        // Marks the order against the host's calls.
        HostLog::get().calls.push_back({nullptr, -1, index, 0, nullptr, value});
    }
    float blockSizeSeen() const { return static_cast<float>(blockSize); }
    float sampleRateSeen() const { return sampleRate; }
    bool* destroyed;
};

class ThrowingEffect : public AudioEffectX {
public:
    ThrowingEffect() : AudioEffectX(recordingHost, 1, 1) {}
    VstInt32 canDo(char*) override { throw std::runtime_error("canDo"); }
    float getParameter(VstInt32) override { throw std::runtime_error("getParameter"); }
    void processReplacing(float**, float**, VstInt32) override { throw std::runtime_error("process"); }
};

class KeyEditor : public AEffEditor {
public:
    explicit KeyEditor(AudioEffect* effect) : AEffEditor(effect) {}
    VstInt32 onKeyDown(VstKeyCode& key) override {
        last = key;
        return 1;
    }
    VstInt32 onKeyUp(VstKeyCode& key) override {
        last = key;
        return -1;
    }
    VstKeyCode last{};
};

using testsupport::dispatch;

std::string dB(float value) {
    TestEffect effect(nullptr);
    char text[32];
    std::memset(text, 'x', sizeof text);
    effect.dB2string(value, text);
    return text;
}

std::string floatText(float value) {
    TestEffect effect(nullptr);
    char text[32];
    effect.float2string(value, text);
    return text;
}

}  // namespace

TEST(Vst2Text, DecibelTexts) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {1.0f, "0.000000"},  {0.75f, "-2.49877"}, {0.5f, "-6.02060"}, {0.1f, "-20.0000"},
        {0.0f, "-oo"},       {-0.0f, "-oo"},      {-3.0f, "-oo"},     {2.0f, "6.020600"},
        {1e-45f, "-897.069"},  // the smallest float: the integer part never needs more than three digits
        {inf, "+oo"},        {-inf, "-oo"},       {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(dB(c.value), c.text) << "value " << c.value;
}

TEST(Vst2Text, FloatTextsFillEightCharactersAndCutDigits) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0.000000"},         {0.99999994f, "0.999999"}, {-0.5f, "-0.50000"},
        {123.456f, "123.4560"},     {1234567.0f, "1234567."},  {12345678.0f, "12345678"},
        {-1234567.0f, "-1234567"},  {1e8f, "huge"},            {-1e7f, "-huge"},
    };
    for (const auto& c : cases) EXPECT_EQ(floatText(c.value), c.text) << "value " << c.value;
}

TEST(Vst2Dispatcher, FixedAnswers) {
    TestEffect* effect = new TestEffect(recordingHost);
    AEffect* e = effect->getAeffect();
    testsupport::expectFixedAnswers(e);
    EXPECT_EQ(effect->blockSizeSeen(), 512.0f);

    // No editor: every editor request answers 0, key presses included.
    for (VstInt32 opcode : {effEditGetRect, effEditOpen, effEditKeyDown, effEditKeyUp, effSetEditKnobMode})
        EXPECT_EQ(dispatch(e, opcode), 0) << "opcode " << opcode;

    EXPECT_EQ(dispatch(e, effSetBlockSizeAndSampleRate, 0, 256, nullptr, 96000.0f), 1);
    EXPECT_EQ(effect->blockSizeSeen(), 256.0f);
    EXPECT_EQ(effect->sampleRateSeen(), 96000.0f);

    EXPECT_EQ(dispatch(e, effClose), 1);
}

TEST(Vst2Dispatcher, DescriptorDefaultsAndCloseDeletesTheInstance) {
    bool destroyed = false;
    TestEffect* effect = new TestEffect(recordingHost, &destroyed);
    AEffect* e = effect->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->object, effect);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numParams, 2);
    EXPECT_EQ(e->flags, effFlagsIsSynth);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);

    EXPECT_EQ(dispatch(e, effClose), 1);
    EXPECT_TRUE(destroyed);
}

TEST(Vst2HostRequests, AutomationSetsTheParameterThenTellsTheHost) {
    HostLog::get().reset();
    const std::vector<testsupport::HostCall>& calls = HostLog::get().calls;
    TestEffect effect(recordingHost);
    effect.setParameterAutomated(1, 0.25f);
    effect.wantEvents(1);
    effect.beginEdit(0);
    effect.endEdit(0);
    effect.masterIdle();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].opcode, -1);
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[1].effect, effect.getAeffect());
    EXPECT_EQ(calls[1].index, 1);
    EXPECT_EQ(calls[1].value, 0);
    EXPECT_EQ(calls[1].opt, 0.25f);
    EXPECT_EQ(calls[2].opcode, audioMasterWantMidi);
    EXPECT_EQ(calls[2].value, 1);
    EXPECT_EQ(calls[3].opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls[4].opcode, audioMasterEndEdit);
    EXPECT_EQ(calls[5].opcode, audioMasterIdle);

    // Without a host callback nothing is asked (and nothing breaks).
    HostLog::get().reset();
    TestEffect alone(nullptr);
    alone.setParameterAutomated(0, 1.0f);
    EXPECT_FALSE(alone.wantEvents(1));
    EXPECT_EQ(alone.getMasterVersion(), 0);
    ASSERT_EQ(calls.size(), 1u);  // only the instance's own setParameter
    EXPECT_EQ(calls[0].opcode, -1);
}

TEST(Vst2Editor, KeyCodesAreBuiltFromIndexValueAndOpt) {
    TestEffect effect(recordingHost);
    KeyEditor* editor = new KeyEditor(&effect);
    effect.setEditor(editor);
    AEffect* e = effect.getAeffect();
    EXPECT_EQ(e->flags & effFlagsHasEditor, effFlagsHasEditor);

    EXPECT_EQ(dispatch(e, effEditKeyDown, 'a', VKEY_RETURN, nullptr, static_cast<float>(MODIFIER_SHIFT)), 1);
    EXPECT_EQ(editor->last.character, 'a');
    EXPECT_EQ(editor->last.virt, VKEY_RETURN);
    EXPECT_EQ(editor->last.modifier, MODIFIER_SHIFT);
    EXPECT_EQ(dispatch(e, effEditKeyUp, 0, VKEY_LEFT, nullptr, std::numeric_limits<float>::quiet_NaN()), -1);
    EXPECT_EQ(editor->last.virt, VKEY_LEFT);
    EXPECT_EQ(editor->last.modifier, 0);  // no modifier bits from a value that is not one

    // The base editor has no rectangle; a null ERect** is refused before it reaches the editor.
    ERect* rect = reinterpret_cast<ERect*>(&effect);
    EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(dispatch(e, effEditGetRect), 0);
}

TEST(Vst2Forwarding, NoExceptionCrossesTheDescriptor) {
    ThrowingEffect* effect = new ThrowingEffect;
    AEffect* e = effect->getAeffect();
    char text[] = "receiveVstEvents";
    EXPECT_EQ(dispatch(e, effCanDo, 0, 0, text), 0);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    float left[4], right[4];
    float* outputs[] = {left, right};
    e->processReplacing(e, nullptr, outputs, 4);
    EXPECT_EQ(dispatch(e, effClose), 1);
}

TEST(Vst2Dispatcher, HostProgramNumbersBeyondTheCountAreDropped) {
    TestEffect effect(recordingHost);
    AEffect* e = effect.getAeffect();
    dispatch(e, effSetProgram, 0, 5);
    dispatch(e, effSetProgram, 0, -1);
    EXPECT_EQ(dispatch(e, effGetProgram), 0);
    // Text requests without a buffer write nothing.
    EXPECT_EQ(dispatch(e, effGetProgramName), 0);
    EXPECT_EQ(dispatch(e, effGetEffectName), 0);
}
