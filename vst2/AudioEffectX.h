// The extended VST 2 base class: events, names, capabilities, pins, and the fixed answers to every
// other opcode. Threads as in AudioEffect.h; each method names where it may be called.
#pragma once

#include "vst2/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);  // main thread
    ~AudioEffectX() override;  // main thread, from effClose

    // On the thread the host sends the opcode from (see each method); the fixed answers read nothing
    // that another thread writes.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    virtual VstInt32 processEvents(VstEvents* /*events*/) { return 0; }  // audio thread
    // --- queries: GUI/main thread
    virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/) { return false; }
    virtual bool getInputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) { return false; }
    virtual bool getOutputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstInt32 canDo(char* /*text*/) { return 0; }
    // effVendorSpecific: a request of the plug-in's own; 0 for every request it does not know.
    // GUI/main thread.
    virtual VstIntPtr vendorSpecific(VstInt32 /*index*/, VstIntPtr /*value*/, void* /*ptr*/, float /*opt*/) {
        return 0;
    }
    virtual VstInt32 getVstVersion() { return 2300; }  // GUI/main thread
    virtual VstPlugCategory getPlugCategory();        // GUI/main thread
    // GUI/main thread, only while suspended.
    virtual void setBlockSizeAndSampleRate(VstInt32 blockSize, float sampleRate) {
        this->blockSize = blockSize;
        this->sampleRate = sampleRate;
    }

    // Descriptor setup: main thread, in the constructor, before the host sees the descriptor.
    void isSynth(bool state = true);

    // --- host requests, on the caller's thread (none is made when there is no host callback)
    bool wantEvents(VstInt32 filter = 1);  // audioMasterWantMidi; any thread (from resume)
    bool beginEdit(VstInt32 index);        // audioMasterBeginEdit; GUI thread (the editor)
    bool endEdit(VstInt32 index);          // audioMasterEndEdit; GUI thread (the editor)
};
