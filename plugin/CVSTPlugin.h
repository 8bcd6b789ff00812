// The instrument's plug-in instance: programs and parameters, the host's queries, the sample-rate
// hook with the one bank load, and the bridge from the host's events and audio calls to the voice
// engine.
//
// Threads. The host calls the instance on threads of its own: the audio thread (processEvents and
// the audio callbacks, never two at once), its main or GUI thread (the dispatcher's configuration and
// queries, the editor) and, for parameters, any thread. What crosses threads:
// - parameter values: each a whole float in its ProgramSlot, relaxed;
// - the bank: loaded on the thread that sends the first sample rate, possibly while audio runs. It
//   is built aside and published all at once (SampleBank, release/acquire); until then notes find no
//   sample;
// - the current program: read at each event and block by the audio thread, set by the editor.
// The host must not destroy the instance while another of its calls runs.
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

    explicit CVSTPlugin(audioMasterCallback audioMaster);  // main thread (the entry point)
    ~CVSTPlugin() override;  // main thread, effClose: no other call of the instance runs
    CVSTPlugin(const CVSTPlugin&) = delete;
    CVSTPlugin& operator=(const CVSTPlugin&) = delete;

    // True when the editor could not be created; the entry destroys such an instance.
    bool constructionFailed() const { return constructionFailed_; }  // main thread

    void setParameter(VstInt32 index, float value) override;   // any thread (relaxed store)
    float getParameter(VstInt32 index) override;               // any thread (relaxed load)
    void process(float** inputs, float** outputs, VstInt32 sampleFrames) override;           // audio thread
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;  // audio thread
    void setProgram(VstInt32 program) override;                 // any thread (ignored)
    void setProgramName(char* name) override;                   // GUI/main thread
    void getProgramName(char* name) override;                   // GUI/main thread
    void getParameterLabel(VstInt32 index, char* label) override;   // any thread (constants)
    void getParameterDisplay(VstInt32 index, char* text) override;  // any thread
    void getParameterName(VstInt32 index, char* text) override;     // any thread (constants)
    // GUI/main thread, also while the audio thread runs; the first call reads the bank, which may
    // take a while and show a modal message.
    void setSampleRate(float sampleRate) override;
    void resume() override;                                     // any thread (effMainsChanged)
    VstInt32 processEvents(VstEvents* events) override;         // audio thread
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;  // GUI/main thread
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;     // any thread (constants)
    bool getEffectName(char* name) override;                    // any thread (constants)
    bool getVendorString(char* text) override;                  // any thread (constants)
    bool getProductString(char* text) override;                 // any thread (constants)
    VstInt32 canDo(char* text) override;                        // any thread (constants)
    // The private program request of instrument/VendorRequest.h: switches the program as the
    // editor's menu does and answers 1; anything else changes nothing and answers 0. Host GUI or
    // main thread, like effSetProgram.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Takes the bank beside the module: 0 it is there, 1 it cannot be opened, is not a regular file,
    // or memory ran out. Only from setSampleRate (GUI/main thread).
    std::int32_t loadSampleBank();
    // Mixes the voices into both outputs, overwriting them. Audio thread.
    void renderBlock(float** outputs, VstInt32 sampleFrames);


    // --- state, for the editor's program menu and for inspection
    ProgramSlot& program(int index) { return programs[index == 1 ? 1 : 0]; }  // any thread
    ProgramSlot& currentSlot() { return program(currentProgram()); }           // any thread
    const char* getProgramNameBuffer() const { return programName; }           // GUI/main thread
    float getSampleRate() const { return sampleRate; }                         // GUI/main thread
    VstInt32 getBlockSize() const { return blockSize; }                        // GUI/main thread
    bool bankWasLoaded() const { return bankLoadAttempted; }                   // GUI/main thread
    // The published samples (an empty store before the load). Any thread.
    const SampleStore& sampleStore() const;
    const SampleBank& sampleBank() const { return bank; }  // any thread: its published store
    // Only while no audio call runs (tests and tools).
    const VoiceEngine& voiceEngine() const { return engine; }

protected:
    // Where loadSampleBank looks for the bank: the module's own directory.
    virtual const char* bankDirectory() const;

private:
    ProgramSlot programs[kNumProgramSlots];
    char programName[32];
    SampleBank bank;
    VoiceEngine engine;  // plays from what `bank` publishes, so it comes after it
    bool bankLoadAttempted = false;
    bool constructionFailed_ = false;
};
