// The dialog object's playback: the per-frame update, the phrase player,
// the script events and the save record.
#include "game/Dialog.h"

#include <cstring>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "game/DialogDataManager.h"
#include "scene/CameraCore.h"
#include "script/ScriptEventArgs.h"

namespace {

// Indexed by DialogEvent, as the handlers are, so the order here must follow the enum.
const char* const kEventNames[DialogEventCount] = {
    "Dialog.onStarted",         "Dialog.onFinished",          "Dialog.onPhraseStarted",
    "Dialog.onPhraseFinished",  "Dialog.onSubtitleStarted",   "Dialog.onSubtitleFinished"};

// A phrase starts this long after the frame that began it, so that a start
// is never 0.0 (the "loaded, not started" mark).
constexpr double kStartOffset = 1.000000013351432e-10;

// Marks a label's last phrase as its closing one: a stop request still plays it, and stop and skip
// are refused while it runs. In another position the name has no special effect.
const char* const kEndPhrase = "#end";

// Saved names: aliases are read into 128-byte fields, handler names through
// a 2,048-byte buffer.
constexpr std::int32_t kHandlerNameLimit = static_cast<std::int32_t>(Dialog::kMaxHandlerName) + 1;
// The least an alias takes in the record: 2 bytes for each of its three strings and 4 for each of
// its two numbers, 14 in all.
constexpr std::int32_t kMinAliasBytes = 2 + 2 + 2 + 4 + 4;

// Writes the length, then the bytes without a terminating zero; an empty name is the length alone.
// readHandler expects the same layout.
std::int32_t writeHandler(DataStream& stream, const std::string& text) {
    std::int32_t total = 0;
    if (!addField(total, writeI32(stream, static_cast<std::int32_t>(text.size())))) return total;
    if (!text.empty()) addField(total, stream.write(text.data(), static_cast<std::int32_t>(text.size())));
    return total;
}

// A handler name of i32 length: a negative length or one the buffer does
// not hold fails the read.
std::int32_t readHandler(DataStream& stream, std::string* text) {
    std::int32_t total = 0;
    std::int32_t length = 0;
    if (!addField(total, readI32(stream, length))) return total;
    // The length comes from the record, so it is checked against the limit and the bytes left
    // before it sizes the string.
    if (length < 0 || length >= kHandlerNameLimit || length > bytesLeft(stream)) {
        engineLog().error("Can't read dialog handler name of %d bytes: at most %d, %d left in the record", length,
                          kHandlerNameLimit - 1, static_cast<int>(bytesLeft(stream)));
        return -1;
    }
    std::string value(static_cast<std::size_t>(length), '\0');
    if (length && !addField(total, readExact(stream, value.data(), length))) return total;
    // Going through c_str() cuts the name at its first zero byte, while total still counts all the
    // bytes read.
    if (text) *text = value.c_str();
    return total;
}

// The alias table and everything after the flags, into the dialog or, for
// a check, into nothing.
std::int32_t readBody(DataStream& stream, std::vector<DialogAlias>* aliases, GameObjectLink* speakers,
                      std::string* handlers) {
    std::int32_t total = 0;
    std::int32_t count = 0;
    if (!addField(total, readI32(stream, count))) return total;
    // Limits the count to what the rest of the stream can hold before it sizes the vector: with
    // 100 bytes left, 100 / 14 allows 7 aliases, and 8 fail.
    if (count < 0 || count > bytesLeft(stream) / kMinAliasBytes) return -1;
    std::vector<DialogAlias> read(static_cast<std::size_t>(count));
    for (DialogAlias& alias : read) {
        if (!addField(total, readString16(stream, alias.aliasName, sizeof(alias.aliasName)))) return total;
        if (!addField(total, readString16(stream, alias.objectName, sizeof(alias.objectName)))) return total;
        if (!addField(total, readString16(stream, alias.lookTarget, sizeof(alias.lookTarget)))) return total;
        if (!addField(total, readU32(stream, alias.object.value))) return total;
        if (!addField(total, readI32(stream, alias.lookMode))) return total;
    }
    std::uint32_t speaker = 0;
    std::uint32_t previous = 0;
    if (!addField(total, readU32(stream, speaker))) return total;
    if (!addField(total, readU32(stream, previous))) return total;
    std::string names[DialogEventCount];
    for (std::string& handler : names)
        if (!addField(total, readHandler(stream, &handler))) return total;
    // Results are handed over only after the last field was read, so a record that fails midway
    // leaves the caller's data as it was.
    if (aliases) aliases->swap(read);
    if (speakers) {
        speakers[0].value = speaker;
        speakers[1].value = previous;
    }
    if (handlers)
        for (int i = 0; i < DialogEventCount; ++i) handlers[i] = names[i];
    return total;
}

// "intro" and "hello" give "intro.hello". A null part is left empty, but the dot stays.
std::string fullNameOf(const Y3DialogData* resource, const char* labelName) {
    std::string text = resource ? resource->name : "";
    text += '.';
    text += labelName ? labelName : "";
    return text;
}

}  // namespace

Dialog::Dialog(Y3DialogData* dialogResource, const char* label, std::uint32_t scene)
    : GameObject(fullNameOf(dialogResource, label).c_str()), resource(dialogResource), sceneLink(scene) {
    copyName(labelName, sizeof(labelName), label);
    player.owner = this;
}

Dialog::~Dialog() {
    if (resourcePushed() && resource) ResourceManagerBase::pop(resource, this);
}

void Dialog::setResourcePushed(bool pushed) {
    if (pushed)
        pushedFlags |= 1;
    else
        pushedFlags &= static_cast<std::uint8_t>(~1u);
}

// The pushed bit guards against a second push. This method does not set it itself;
// setResourcePushed does.
bool Dialog::push() {
    if (resourcePushed()) return engineLog().error("Can't push dialog [%s] twice", name);
    return ResourceManagerBase::push(resource, this);
}

bool Dialog::pop(std::uint32_t) {
    if (!resourcePushed()) return engineLog().error("Can't pop dialog [%s]: push first", name);
    return ResourceManagerBase::pop(resource, this);
}

void Dialog::release() {
    player.clear();
    player.start = -1.0;
    // Swapping with an empty vector gives the memory back, which clear() alone need not do.
    std::vector<DialogAlias>().swap(aliases);
}

// The camera steps stand outside the handler test, so they also happen for an event without a
// handler: onStarted forgets the camera use of an earlier play, and onFinished restores the camera
// after the event was passed on. A handler gets the dialog's name first, then the strings given.
void Dialog::fireEvent(DialogEvent event, const char* first, const char* second) {
    const char* eventName = kEventNames[event];
    if (event == DialogOnStarted) playFlags &= static_cast<std::uint8_t>(~kDialogCameraUsed);
    if (handlers[event].empty()) {
        engineLog().dialogInfo("%s (skip event)", eventName);
    } else {
        ScriptEventArgs args(handlers[event].c_str());
        args.append(name);
        if (first) args.append(first);
        if (second) args.append(second);
        args.setName(eventName);
        gameCore.addScriptEvent(args, eventName);
    }
    if (event == DialogOnFinished) restoreCamera();
}

void Dialog::restoreCamera() {
    // Only a play that used the camera has something to undo. The flag is not cleared here but by
    // the next onStarted.
    if (!(playFlags & kDialogCameraUsed)) return;
    if (gameCore.game && gameCore.game->loading) return;
    CameraCore* camera = gameCore.currentScene() ? gameCore.scene_getCamera() : nullptr;
    if (!camera || camera->blender.empty()) return;
    camera->stopStack();
    gameCore.selectCameraMode(true, CurrentTime(-1.0));
}

bool Dialog::play(std::int32_t first) {
    if (phraseIndex >= 0) return engineLog().scriptError("Dialog[%s]: Can't play: Stop first", name);
    // A first phrase below 1 would leave the dialog idle for ever, or forge
    // the stop request.
    if (first < 1) return engineLog().scriptError("Dialog[%s]: Can't play from phrase %i", name, first);
    // A label the dialog can't play is refused here, with the line its
    // update would log, instead of being started to fail a frame later. It
    // still finishes ("onFinished"): a script that waits for the end of the
    // talk goes on.
    Log& log = engineLog();
    const bool loaded = resource && (resource->has(kResourceHeaderLoaded) ||
                                     (gameCore.dialogs && gameCore.dialogs->ensureLoaded(resource)));
    if (!loaded) {
        log.dialogError("Can't read dialog [%s] data", name);
        finish();
        return false;
    }
    const DialogLabel* label = Y3DialogData::findLabel(resource->labels, labelName);
    if (!label) {
        log.dialogError("Can't play dialog [%s] label %s: Label not found", name, labelName);
        finish();
        return false;
    }
    if (label->phrases.empty()) {
        log.dialogError("Can't play dialog [%s] label %s: Label is EMPTY", name, labelName);
        finish();
        return false;
    }
    // One below the wanted phrase, because the next update raises the index before it loads:
    // play(1) stores 0, and the update then loads phrase 1, which is phrases[0]. The index is set
    // before the event goes out, so the dialog already counts as playing.
    phraseIndex = first - 1;
    fireEvent(DialogOnStarted);
    return true;
}

bool Dialog::stop() {
    if (phraseIndex < 0) return engineLog().error("Can't stop dialog: play first");
    if (playFlags & kDialogUnstoppable) return false;
    // Ends the current phrase, then lets advancePhrase turn the request into the closing phrase.
    // With five phrases, the last named "#end", a stop in phrase 2 jumps to phrase 5; without
    // "#end" the dialog finishes at once. The result is true either way.
    stopPhrase(CurrentTime(-1.0));
    phraseIndex = kDialogStopRequest;
    advancePhrase(true);
    return true;
}

bool Dialog::skip() {
    if (playFlags & kDialogUnstoppable) return false;
    // Skipping ends the current phrase and runs its skip program in its place. With no phrase
    // under way nothing happens, and the result is still true; a failed skip is only logged.
    if (player.start >= 0.0 && !advancePhrase(true))
        engineLog().scriptError("Can't skip phrase [%i] in dialog [%s]", phraseIndex, name);
    return true;
}

bool Dialog::update(const CurrentTime& time) {
    // A round either leaves a phrase running and returns, or sees one end and starts the next in
    // the same frame, so no frame passes idle between two phrases.
    while (phraseIndex >= 0) {
        if (player.start < 0.0 && !advancePhrase(false)) return false;
        if (phraseIndex < 0) break;
        advancePlayer(time);
        if (player.start >= 0.0) return true;
    }
    return true;
}

void Dialog::finish() {
    // Comes first so that onPhraseFinished precedes onFinished. When no phrase is under way it
    // does nothing, so a caller that has already stopped the phrase does not raise the event
    // twice. The index is changed before onFinished, which therefore finds the dialog ended.
    stopPhrase(CurrentTime(-1.0));
    phraseIndex = kDialogFinished;
    fireEvent(DialogOnFinished);
}

// Without skipMode it moves on to the next phrase; with it, it stays on the current phrase to run
// the skip program, or serves a stop request. The paths that find nothing to play call finish()
// before they return.
bool Dialog::advancePhrase(bool skipMode) {
    Log& log = engineLog();
    if (!skipMode) {
        phraseIndex += 1;
        // The flag belongs to a single phrase. Left set, one skip program would make the rest of
        // the talk unstoppable.
        playFlags &= static_cast<std::uint8_t>(~kDialogUnstoppable);
    } else if (phraseIndex == 0) {
        phraseIndex = 1;
    }
    const bool loaded = resource && (resource->has(kResourceHeaderLoaded) ||
                                     (gameCore.dialogs && gameCore.dialogs->ensureLoaded(resource)));
    if (!loaded) {
        finish();
        return log.dialogError("Can't read dialog [%s] data", name);
    }
    const DialogLabel* label = Y3DialogData::findLabel(resource->labels, labelName);
    if (!label) {
        finish();
        return log.dialogError("Can't play dialog [%s] label %s: Label not found", name, labelName);
    }
    const std::int32_t count = static_cast<std::int32_t>(label->phrases.size());
    if (!skipMode && count == 0) {
        finish();
        return log.dialogError("Can't play dialog [%s] label %s: Label is EMPTY", name, labelName);
    }
    // The count is tested first because back() on an empty vector is undefined.
    const bool hasEnd = count > 0 && std::strcmp(label->phrases.back().name, kEndPhrase) == 0;
    if (phraseIndex == kDialogStopRequest) {
        if (!hasEnd) {
            finish();
            return false;
        }
        phraseIndex = count;
    }
    // Also the ordinary end of a talk: after the last of three phrases the index becomes 4, which
    // is above the count.
    if (phraseIndex > count || phraseIndex < 1) {
        finish();
        return phraseIndex > 0;
    }
    const DialogPhrase& phrase = label->phrases[static_cast<std::size_t>(phraseIndex - 1)];
    // Reached in normal order or through a stop request, and treated alike in both modes: the
    // closing phrase plays its own commands, never a skip program.
    if (hasEnd && phraseIndex == count) {
        playFlags |= kDialogUnstoppable;
        loadPhrase(phrase.commands, phrase.name, phrase.delay);
        return true;
    }
    if (skipMode) {
        // Must come before loadPhrase, which replaces the very commands that stopPhrase still has
        // to end. Without a skip program start stays at -1, and the next update goes on to the
        // following phrase.
        stopPhrase(CurrentTime(-1.0));
        if (!phrase.skip.empty()) {
            loadPhrase(phrase.skip, phrase.name, 0.0);
            playFlags |= kDialogUnstoppable;
        } else {
            log.dialogInfo("Warning: Can't play skip phrase %i in dialog [%s]: Skip program NOT defined", phraseIndex,
                           name);
        }
        return true;
    }
    loadPhrase(phrase.commands, phrase.name, phrase.delay);
    return true;
}

void Dialog::loadPhrase(const std::vector<DialogCommand>& commands, const char* phraseName, double pause) {
    player.clear();
    // The player gets its own command records, so what playing does to them stays out of the
    // label's list, which later plays load again.
    player.commands.resize(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) player.commands[i].copy(commands[i]);
    copyName(player.phraseName, sizeof(player.phraseName), phraseName);
    player.start = 0.0;
    player.pendingPause = pause;
}

void Dialog::advancePlayer(const CurrentTime& time) {
    // start carries the player's state: negative for no phrase, 0.0 for one loaded but not
    // started, otherwise the game time at which it started.
    if (player.start < 0.0) return;
    const double now = time.game.time;
    if (player.start == 0.0) {
        engineLog().dialogInfo("--------- phrase %i -------", phraseIndex);
        fireEvent(DialogOnPhraseStarted);
        player.start = now + kStartOffset;
        player.end = kPhraseNever;
    }
    const double elapsed = now - player.start;
    // In the frame that starts a phrase, now still lies a hair before start: with now = 5, elapsed
    // is about -1e-10. The commands then wait for the next update.
    if (elapsed < 0.0) return;
    if (elapsed <= player.end) {
        bool open = false;
        // By index: a command may not change the list, but its effects
        // reach script code that could.
        for (std::size_t i = 0; i < player.commands.size(); ++i) {
            DialogCommand& command = player.commands[i];
            if (command.kind == DialogCommandInvalid || command.kind == DialogCommandDone) continue;
            // A command that is not due yet keeps the phrase open: with a delay of 2 it is passed
            // over until elapsed reaches 2.
            if (command.delay > elapsed) {
                open = true;
                continue;
            }
            const std::int32_t index = static_cast<std::int32_t>(i);
            // A command with a negative delay is not executed again; only its end is checked. The
            // kind is read anew afterwards, because these calls may have closed the command.
            if (command.delay >= 0.0f) executeCommand(player, index, command, time, false);
            checkCommandEnd(player, index, command, time, false);
            if (command.kind != DialogCommandInvalid && command.kind != DialogCommandDone) open = true;
        }
        // With no command open, the end is fixed once: closing at elapsed 4 with a pause of 1.5
        // gives 5.5. Setting the pause to -1 keeps later frames from pushing the end further away.
        // A pause of 0 makes the end equal to elapsed, so the phrase finishes in this same call.
        if (!open && player.pendingPause >= 0.0) {
            player.end = elapsed + player.pendingPause;
            player.pendingPause = -1.0;
        }
    }
    if (player.end <= elapsed) {
        player.start = -1.0;
        fireEvent(DialogOnPhraseFinished);
    }
}

void Dialog::stopPhrase(const CurrentTime& time) {
    // Makes a repeated stop harmless: without a phrase under way no command runs and no event is
    // raised.
    if (player.start < 0.0) return;
    for (std::size_t i = 0; i < player.commands.size(); ++i) {
        DialogCommand& command = player.commands[i];
        if (command.kind == DialogCommandInvalid || command.kind == DialogCommandDone) continue;
        const std::int32_t index = static_cast<std::int32_t>(i);
        // Commands still waiting for their delay are passed on too, with the last argument true.
        // The delay is read again afterwards, since executeCommand may have changed it.
        if (command.delay >= 0.0f) executeCommand(player, index, command, time, true);
        if (command.delay < 0.0f) checkCommandEnd(player, index, command, time, true);
    }
    player.start = -1.0;
    fireEvent(DialogOnPhraseFinished);
}

std::int32_t Dialog::write(DataStream& stream) {
    std::int32_t total = 0;
    // The order and widths of the fields must match Dialog::read and checkDialogRecord. The
    // player's commands and times are left out.
    if (!addField(total, writeI32(stream, phraseIndex))) return total;
    const std::uint8_t flags[4] = {pushedFlags, playFlags, options, spare};
    if (!addField(total, stream.write(flags, 4))) return total;
    if (!addField(total, writeI32(stream, static_cast<std::int32_t>(aliases.size())))) return total;
    for (const DialogAlias& alias : aliases) {
        if (!addField(total, writeString16(stream, alias.aliasName, sizeof(alias.aliasName)))) return total;
        if (!addField(total, writeString16(stream, alias.objectName, sizeof(alias.objectName)))) return total;
        if (!addField(total, writeString16(stream, alias.lookTarget, sizeof(alias.lookTarget)))) return total;
        if (!addField(total, writeU32(stream, alias.object.value))) return total;
        if (!addField(total, writeI32(stream, alias.lookMode))) return total;
    }
    if (!addField(total, writeU32(stream, speaker.value))) return total;
    if (!addField(total, writeU32(stream, previousSpeaker.value))) return total;
    for (const std::string& handler : handlers)
        if (!addField(total, writeHandler(stream, handler))) return total;
    return total;
}

std::int32_t Dialog::read(DataStream& stream) {
    std::int32_t total = 0;
    std::int32_t index = 0;
    std::uint8_t flags[4] = {};
    // Index and flags stay in locals until readBody has succeeded, so a failed read leaves the
    // whole dialog unchanged.
    if (!addField(total, readI32(stream, index))) return total;
    if (!addField(total, readExact(stream, flags, 4))) return total;
    GameObjectLink speakers[2];
    if (!addField(total, readBody(stream, &aliases, speakers, handlers))) return total;
    phraseIndex = index;
    // The pushed bit is the object's own state now, not the saved one's.
    playFlags = flags[1];
    options = flags[2];
    spare = flags[3];
    speaker = speakers[0];
    previousSpeaker = speakers[1];
    // The player is not saved: the next update moves on to the next phrase.
    player.clear();
    // Set directly instead of through stopPhrase, so loading raises no onPhraseFinished. With a
    // saved index of 2, the next update loads phrase 3; a negative index stays idle.
    player.start = -1.0;
    return total;
}

// Walks a record just as Dialog::read does, but stores nothing: the null targets make readBody
// drop its results. The stream is still moved forward, and a change to the record's layout has to
// be made here as well.
std::int32_t checkDialogRecord(DataStream& stream) {
    std::int32_t total = 0;
    std::int32_t index = 0;
    std::uint8_t flags[4] = {};
    if (!addField(total, readI32(stream, index))) return total;
    if (!addField(total, readExact(stream, flags, 4))) return total;
    addField(total, readBody(stream, nullptr, nullptr, nullptr));
    return total;
}
