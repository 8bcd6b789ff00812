// The instrument's editor.
#pragma once

#include "vst2/AEffEditor.h"

class VPEditor : public AEffEditor {
public:
    explicit VPEditor(AudioEffect* effect);
    ~VPEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void setParameter(VstInt32 index, float value) override;

private:
    ERect rect_;
    bool isOpen_ = false;
};
