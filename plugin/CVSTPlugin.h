// The instrument's plug-in instance: programs and parameters, the host's queries, the sample-rate
// hook with the one bank load, and the bridge from the host's events and audio calls to the voice
// engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "bank/SampleBank.h"
#include "engine/VoiceEngine.h"
#include "instrument/Identity.h"
#include "vst2/AudioEffectX.h"

// One program's parameter values. Written by the host and the editor on their threads, read by the
// audio thread: each value is a whole float, relaxed.
struct ProgramSlot {
    std::atomic<float> volume{0.75f};
    std::atomic<float> velocity{1.0f};
    char name[32] = "Default";
};

constexpr int kNumProgramSlots = 2;
extern const char* const ProgramNames[kNumProgramSlots];

class CVSTPlugin : public AudioEffectX {
public:
    static constexpr VstInt32 kNumParams = 2;
    static constexpr VstInt32 kUniqueID = instrument::kUniqueId;

    explicit CVSTPlugin(audioMasterCallback audioMaster);
    ~CVSTPlugin() override;
    CVSTPlugin(const CVSTPlugin&) = delete;
    CVSTPlugin& operator=(const CVSTPlugin&) = delete;

    // True when the editor could not be created; the entry destroys such an instance.
    bool constructionFailed() const { return constructionFailed_; }

    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void process(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    void setSampleRate(float sampleRate) override;
    void resume() override;
    VstInt32 processEvents(VstEvents* events) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 canDo(char* text) override;
    // The private program request of instrument/VendorRequest.h: switches the program as the
    // editor's menu does and answers 1; anything else changes nothing and answers 0. Host GUI or
    // main thread, like effSetProgram.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Reads the bank beside the module into the store: 0 read, 1 the file cannot be opened.
    std::int32_t loadSampleBank();
    // Mixes the voices into both outputs, overwriting them.
    void renderBlock(float** outputs, VstInt32 sampleFrames);

    void handleNote(std::int32_t note, std::int32_t keyVelocity, std::int32_t startDelay);
    void releaseVoices(std::int32_t code) { engine.releaseVoices(code); }
    void clearVoices() { engine.clearVoices(); }

    // --- state, for the editor's program menu and for inspection
    ProgramSlot& program(int index) { return programs[index == 1 ? 1 : 0]; }
    ProgramSlot& currentSlot() { return program(currentProgram()); }
    const char* getProgramNameBuffer() const { return programName; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    bool bankWasLoaded() const { return bankLoadAttempted; }
    const SampleStore& sampleStore() const { return store; }
    const SampleBank& sampleBank() const { return bank; }
    const VoiceEngine& voiceEngine() const { return engine; }

protected:
    // Where loadSampleBank looks for the bank: the module's own directory.
    virtual const char* bankDirectory() const;

private:
    ProgramSlot programs[kNumProgramSlots];
    char programName[32];
    SampleStore store;
    SampleBank bank;
    VoiceEngine engine;  // plays from `store`, so it comes after it
    bool bankLoadAttempted = false;
    bool constructionFailed_ = false;
};
