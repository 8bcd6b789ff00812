// The VST 2 base class of a plug-in instance: owns the descriptor the host sees and forwards the
// host's calls to the instance's virtual operations.
#pragma once

#include <atomic>

#include "vst2/aeffect.h"

class AEffEditor;

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    AEffect* getAeffect() { return &cEffect; }

    // --- opcode dispatch (effClose deletes the instance in the forwarding function, after this answers)
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // --- parameters
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }
    // setParameter(index, value) followed by audioMasterAutomate to the host.
    virtual void setParameterAutomated(VstInt32 index, float value);

    // --- audio
    virtual void process(float** /*inputs*/, float** /*outputs*/, VstInt32 /*sampleFrames*/) {}
    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/, VstInt32 /*sampleFrames*/) {}

    // --- programs
    virtual void setProgram(VstInt32 program) { curProgram.store(program, std::memory_order_relaxed); }
    virtual VstInt32 getProgram() { return curProgram.load(std::memory_order_relaxed); }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name) { if (name) *name = 0; }
    virtual void getParameterLabel(VstInt32 /*index*/, char* /*label*/) {}
    virtual void getParameterDisplay(VstInt32 /*index*/, char* /*text*/) {}
    virtual void getParameterName(VstInt32 /*index*/, char* /*text*/) {}

    // --- setup
    virtual void setSampleRate(float sampleRate) { this->sampleRate = sampleRate; }
    virtual void setBlockSize(VstInt32 blockSize) { this->blockSize = blockSize; }
    virtual void suspend() {}
    virtual void resume() {}
    virtual void open() {}
    virtual void close() {}

    // --- descriptor setup
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 n) { cEffect.numInputs = n; }
    void setNumOutputs(VstInt32 n) { cEffect.numOutputs = n; }
    void hasVu(bool state = true);
    void hasClip(bool state = true);
    void canProcessReplacing(bool state = true);
    void setEditor(AEffEditor* e);  // also sets or clears effFlagsHasEditor
    AEffEditor* getEditor() const { return editor; }

    // --- host requests (none is made when there is no host callback)
    VstIntPtr getMasterVersion();
    void masterIdle();

    // The current program as the editor's program menu sets it.
    void setCurrentProgram(VstInt32 program) { curProgram.store(program, std::memory_order_relaxed); }
    VstInt32 currentProgram() const { return curProgram.load(std::memory_order_relaxed); }

    // --- text helpers: eight characters, fraction digits cut; "-oo" for values of 0 and below.
    virtual void dB2string(float value, char* text);
    virtual void float2string(float value, char* text);

    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

protected:
    float sampleRate;
    VstInt32 blockSize;
    AEffect cEffect;
    audioMasterCallback audioMaster;
    AEffEditor* editor;
    VstInt32 numPrograms;
    VstInt32 numParams;
    std::atomic<VstInt32> curProgram;
};
