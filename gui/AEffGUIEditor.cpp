#include "gui/AEffGUIEditor.h"

#include "gui/CFrame.h"
#include "vst2/AudioEffect.h"
#include "vst2/AudioEffectX.h"

std::atomic<VstInt32> AEffGUIEditor::knobMode_{0};

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect) {
    if (effect) effect->setEditor(this);
}

AEffGUIEditor::~AEffGUIEditor() = default;

bool AEffGUIEditor::getRect(ERect** r) {
    if (!r) return false;
    *r = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr) {
    AEffEditor::open(ptr);
    requestUpdate();
    return true;
}

void AEffGUIEditor::close() { AEffEditor::close(); }

void AEffGUIEditor::idle() {
    if (inIdleStuff) return;
    if (updateRequest.exchange(false, std::memory_order_relaxed)) update();
    if (frame) frame->idle();
}

void AEffGUIEditor::doIdleStuff() {
    if (inIdleStuff) return;
    inIdleStuff = true;
    if (effect) effect->masterIdle();
    inIdleStuff = false;
    idle();
}

VstInt32 AEffGUIEditor::onKeyDown(VstKeyCode& keyCode) { return frame ? frame->onKeyDown(keyCode) : -1; }

VstInt32 AEffGUIEditor::onKeyUp(VstKeyCode& keyCode) { return frame ? frame->onKeyUp(keyCode) : -1; }

bool AEffGUIEditor::setKnobMode(VstInt32 mode) {
    knobMode_.store(mode, std::memory_order_relaxed);
    return true;
}

void AEffGUIEditor::beginEdit(VstInt32 index) {
    if (AudioEffectX* x = dynamic_cast<AudioEffectX*>(effect)) x->beginEdit(index);
}

void AEffGUIEditor::endEdit(VstInt32 index) {
    if (AudioEffectX* x = dynamic_cast<AudioEffectX*>(effect)) x->endEdit(index);
}
