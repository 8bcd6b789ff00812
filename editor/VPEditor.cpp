#include "editor/VPEditor.h"

#include "vst2/AudioEffect.h"

VPEditor::VPEditor(AudioEffect* effect) : AEffEditor(effect) {
    rect_.top = 0;
    rect_.left = 0;
    rect_.bottom = 315;
    rect_.right = 500;
    if (effect) effect->setEditor(this);
}

VPEditor::~VPEditor() = default;

bool VPEditor::getRect(ERect** rect) {
    if (!rect) return false;
    *rect = &rect_;
    return true;
}

bool VPEditor::open(void* ptr) {
    AEffEditor::open(ptr);
    isOpen_ = true;
    return true;
}

void VPEditor::close() {
    isOpen_ = false;
    AEffEditor::close();
}

void VPEditor::setParameter(VstInt32, float) {}
