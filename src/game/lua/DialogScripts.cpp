// The script classes "DialogDataManager" (the global dlg) and "Dialog".
//
// dlg works on the current scene and the game core's dialog data manager,
// found again at every call. A "Dialog" holds its dialog's handle; a handle
// that resolves to nothing is the null dialog, whose every call logs "Try
// to use null dialog object" and fails.
#include <cstring>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "game/Dialog.h"
#include "game/DialogDataManager.h"
#include "game/lua/GameScripts.h"
#include "resources/PackageDatabase.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "script/ScriptBinding.h"

namespace {

// Carries no state; it gives luabind a type to attach the methods of dlg to. The functions take it
// as their self argument and read nothing from it.
struct DialogDataManagerScript {};

// Stores a link instead of a pointer, so a script variable may outlive its dialog: the link is
// resolved anew in each call that needs the dialog.
struct DialogHandle {
    GameObjectLink link;

    // The dialog, or null after the null-dialog message.
    Dialog* get() const {
        // Index 0 means no object and is not looked up.
        GameObject* object = gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
        // The type is checked before the cast, so a link to another kind of object also counts as
        // the null dialog.
        auto* dialog = object && object->getType() == ObjectDialog ? static_cast<Dialog*>(object) : nullptr;
        if (!dialog) engineLog().scriptError("Try to use null dialog object");
        return dialog;
    }
};

// The fallback lets the file functions work while there is no dialog manager.
const char* dialogExtension() { return gameCore.dialogs ? gameCore.dialogs->compiledExtension() : ".dlg"; }

// The record of a dialog name with its data loaded, or null.
Y3DialogData* loadedDialog(const char* dialogName) {
    // Logs nothing itself when the manager or the name is missing; the callers add a message that
    // fits their own task.
    DialogDataManager* manager = gameCore.dialogs;
    if (!manager || !dialogName || !dialogName[0]) return nullptr;
    Y3DialogData* record = manager->getOrCreate(dialogName, true);
    // A record whose data cannot be loaded comes back as null, so callers need only one test.
    return manager->ensureLoaded(record) ? record : nullptr;
}

const char* managerClassof(const DialogDataManagerScript&) { return "DialogDataManager"; }

int objCount(const DialogDataManagerScript&) {
    Scene* scene = gameCore.currentScene();
    return scene ? static_cast<int>(scene->dialogs.size()) : 0;
}

// Indexes are whole numbers: what is none reads as outside the list.
const char* objName(const DialogDataManagerScript&, double number) {
    // Scripts count from 1 and the scene from 0, so index 1 asks for entry 0.
    return gameCore.scene_dialogName(scriptIndexOrNone(number, "get dialog name") - 1);
}

// Counted afresh at each call; without package data the answer is 0, and dialogFileName relies on
// that.
int fileCount(const DialogDataManagerScript&) {
    FilePackageDBData* packages = packageData();
    return packages ? packages->countFiles(dialogExtension(), "") : 0;
}

std::string dialogFileName(const DialogDataManagerScript& self, double number) {
    const std::int32_t index = scriptIndexOrNone(number, "get dialog file name");
    // This also covers missing package data: fileCount is then 0, every index is refused, and the
    // pointer fetched below is not used while null.
    if (index < 1 || index > fileCount(self)) {
        engineLog().scriptError("Can't get dialog name by invalid index");
        // Failures give a marker text, so the script gets a string in each case.
        return "INVALID DIALOG INDEX";
    }
    FilePackageDBData* packages = packageData();
    const char* name = packages->fileName(packages->fileIdAt(dialogExtension(), index - 1, ""));
    if (!name) return "INVALID DLG FILE";
    // Entry names carry their extension; the dialog is named without it.
    std::string text(name);
    // Only the part from the last dot is cut: "a.b.dlg" becomes "a.b", and a name without a dot
    // stays whole.
    const std::size_t dot = text.rfind('.');
    if (dot != std::string::npos) text.resize(dot);
    return text;
}

// Asking for the count loads the dialog's data if needed. A result of 0 can mean an unreadable
// dialog or one without labels; only the first is logged here.
int labelCount(const DialogDataManagerScript&, const char* dialogName) {
    Y3DialogData* record = loadedDialog(dialogName);
    if (!record) {
        engineLog().scriptError("Can't get label count for dialog [%s]: Dialog data can't be read",
                                dialogName ? dialogName : "");
        return 0;
    }
    return static_cast<int>(record->labels.size());
}

// Has three outcomes: an empty object when the data cannot be read, a marker text for a bad index,
// and otherwise the name. luabind supplies the state argument itself, so scripts pass just the
// dialog name and the index.
luabind::object dialogLabelName(const DialogDataManagerScript&, const char* dialogName, double number, lua_State* state) {
    const std::int32_t index = scriptIndexOrNone(number, "get dialog label name");
    Y3DialogData* record = loadedDialog(dialogName);
    if (!record) {
        engineLog().scriptError("Can't get label name for dialog [%s]: Dialog data can't be read",
                                dialogName ? dialogName : "");
        return luabind::object();
    }
    if (index < 1 || index > static_cast<int>(record->labels.size())) {
        // The name can be printed without a null test, because loadedDialog returns no record for
        // a null name.
        engineLog().scriptError("Invalid dialog [%s] label [%i] index", dialogName, index);
        return luabind::object(state, "INVALID LABEL INDEX");
    }
    // Copied into a string, so the script's value does not depend on the record staying loaded.
    return luabind::object(state, std::string(record->labels[static_cast<std::size_t>(index - 1)].name));
}

// An unknown label and a label without phrases both give 0, and neither is logged here.
int phraseCount(const DialogDataManagerScript&, const char* fullName) {
    const DialogLabel* label = gameCore.dialogs ? gameCore.dialogs->findLabelByName(fullName) : nullptr;
    return label ? static_cast<int>(label->phrases.size()) : 0;
}

// A dialog of a label its data lacks would play nothing: refused, said.
bool createDialog(const char* fullName, bool main) {
    Scene* scene = gameCore.currentScene();
    if (!scene) return false;
    std::string dialogPart;
    std::string labelPart;
    // A name without its label part is refused (and said) by the scene.
    if (fullName && std::strchr(fullName, '.') && DialogDataManager::splitLabelName(fullName, dialogPart, labelPart)) {
        // The data is loaded before the scene is asked, so an unreadable file is reported as such
        // and not as a missing label.
        const Y3DialogData* record = loadedDialog(dialogPart.c_str());
        if (!record)
            return engineLog().scriptError("Can't create dialog [%s]: Dialog data can't be read", fullName);
        // The label has to match exactly, including case.
        if (!Y3DialogData::findLabel(record->labels, labelPart.c_str()))
            return engineLog().scriptError("Can't create dialog [%s]: Label not found in dialog [%s]", fullName,
                                           dialogPart.c_str());
    }
    // Reached either with a label known to exist or with a name that could not be split; in the
    // second case the checks above were skipped and the scene decides.
    return scene->createDialog(fullName, main) != nullptr;
}

// Both script methods share one body and differ only in the main flag.
bool createMain(const DialogDataManagerScript&, const char* fullName) { return createDialog(fullName, true); }
bool createPlain(const DialogDataManagerScript&, const char* fullName) { return createDialog(fullName, false); }

bool deleteDialog(const DialogDataManagerScript&, const char* name) {
    Scene* scene = gameCore.currentScene();
    // The result is false both without a current scene and when the scene deletes nothing.
    return scene && scene->delDialog(name);
}

// Returns a handle even when nothing was found, so the script gets no error at this point beyond
// the log line; later calls through the handle then fail as the null dialog.
DialogHandle getDialog(const DialogDataManagerScript&, const char* name) {
    Scene* scene = gameCore.currentScene();
    const GameObjectLink link = scene ? scene->findDialog(name) : GameObjectLink{};
    if (!link.index()) engineLog().error("Can't find game dialog with name [%s]", name ? name : "");
    return DialogHandle{link};
}

// The silent counterpart of getDialog, for scripts that only want to know whether the dialog
// exists.
bool testDialog(const DialogDataManagerScript&, const char* name) {
    Scene* scene = gameCore.currentScene();
    return scene && scene->findDialog(name).index() != 0;
}

const char* dialogClassof(const DialogHandle&) { return "Dialog"; }

// A null dialog answers kDialogIdle, so the number alone does not tell a lost dialog from one
// whose phraseIndex holds that value.
int dialogPhrase(const DialogHandle& h) {
    Dialog* dialog = h.get();
    return dialog ? dialog->phraseIndex : kDialogIdle;
}

// The first phrase is a whole number: NaN would be cast to phrase 0.
bool dialogPlay(const DialogHandle& h, double number) {
    Dialog* dialog = h.get();
    std::int32_t first = 0;
    // The order matters: the dialog is tested before its name is used for the message, and the
    // number is converted into first before play receives it.
    return dialog && wholeScriptNumber(number, first, std::string("play dialog [") + dialog->getName() + "]") &&
           dialog->play(first);
}

bool dialogStop(const DialogHandle& h) {
    Dialog* dialog = h.get();
    return dialog && dialog->stop();
}

bool dialogSkip(const DialogHandle& h) {
    Dialog* dialog = h.get();
    return dialog && dialog->skip();
}

// False covers both a dialog that is not playing and a null one; the second has been logged by
// get.
bool dialogIsPlay(const DialogHandle& h) {
    Dialog* dialog = h.get();
    return dialog && dialog->isPlay();
}

bool dialogAlias(const DialogHandle& h, const char* objectName, const char* aliasName, const char* target) {
    Dialog* dialog = h.get();
    if (!dialog) return false;
    const bool noObject = !objectName || !objectName[0];
    const bool noAlias = !aliasName || !aliasName[0];
    Log& log = engineLog();
    // The case with both names empty goes first, so each later message can print the name that is
    // present. An object of "" with the alias "hero" logs "Can't create empty alias [hero]=[]" and
    // returns false. The target is not examined here.
    if (noObject && noAlias) return log.scriptError("Alias name and object empty");
    if (noObject) return log.scriptError("Can't create empty alias [%s]=[]", aliasName);
    if (noAlias) return log.scriptError("Alias name empty for object [%s", objectName);
    return dialog->setAlias(objectName, aliasName, target);
}

bool dialogAim(const DialogHandle& h, const char* aliasName, const char* target) {
    Dialog* dialog = h.get();
    return dialog && dialog->aim(aliasName, target);
}

// A property getter receives only the handle, so the event is a template argument and each event
// gets its own function. A null dialog gives an empty string.
template <DialogEvent Event>
std::string getHandler(const DialogHandle& h) {
    Dialog* dialog = h.get();
    return dialog ? dialog->handlers[Event] : std::string();
}

// A handler name longer than the save record holds is refused and the old
// one kept.
template <DialogEvent Event>
void setHandler(const DialogHandle& h, const char* text) {
    Dialog* dialog = h.get();
    if (!dialog) return;
    // A null text counts as length 0, passes the limit and clears the handler. A name of exactly
    // kMaxHandlerName characters is still accepted.
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length > Dialog::kMaxHandlerName) {
        engineLog().scriptError("Can't set dialog [%s] handler: name of %zu characters, at most %zu", dialog->getName(),
                                length, Dialog::kMaxHandlerName);
        return;
    }
    // The null test is needed because a std::string cannot be assigned from a null pointer.
    dialog->handlers[Event] = text ? text : "";
}

bool getDontRestore(const DialogHandle& h) {
    Dialog* dialog = h.get();
    return dialog && (dialog->options & kDialogDontRestoreCamera) != 0;
}

void setDontRestore(const DialogHandle& h, bool on) {
    Dialog* dialog = h.get();
    if (!dialog) return;
    // Changes just this one bit and leaves the other options alone. The complement is computed as
    // an int, hence the cast back to 8 bits.
    if (on)
        dialog->options |= kDialogDontRestoreCamera;
    else
        dialog->options &= static_cast<std::uint8_t>(~kDialogDontRestoreCamera);
}

}  // namespace

void registerDialogDataManagerClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The quoted names are what scripts call, so renaming one breaks the scripts that use it.
    module(state)[class_<DialogDataManagerScript>("DialogDataManager")
                      .def("classof", &managerClassof)
                      .def("obj_count", &objCount)
                      .def("obj_name", &objName)
                      .def("count", &fileCount)
                      .def("name", &dialogFileName)
                      .def("label_count", &labelCount)
                      .def("label_name", &dialogLabelName)
                      .def("phrase_count", &phraseCount)
                      .def("createMain", &createMain)
                      .def("create", &createPlain)
                      .def("delete", &deleteDialog)
                      .def("get", &getDialog)
                      .def("test", &testDialog)];
    // Has to follow the class registration, since luabind can only convert an object whose class
    // it already knows.
    globals(state)["dlg"] = DialogDataManagerScript{};
}

void registerDialogClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // No constructor is bound, so scripts obtain dialogs through dlg:get, which needs this class
    // registered before it can return a handle. The phrase property has no setter and is
    // read-only, while each handler property pairs the getter and setter of the same event.
    module(state)[class_<DialogHandle>("Dialog")
                      .def("classof", &dialogClassof)
                      .property("phrase", &dialogPhrase)
                      .def("play", &dialogPlay)
                      .def("stop", &dialogStop)
                      .def("skip", &dialogSkip)
                      .def("isPlay", &dialogIsPlay)
                      .def("alias", &dialogAlias)
                      .def("aim", &dialogAim)
                      .property("onStarted", &getHandler<DialogOnStarted>, &setHandler<DialogOnStarted>)
                      .property("onFinished", &getHandler<DialogOnFinished>, &setHandler<DialogOnFinished>)
                      .property("onPhraseStarted", &getHandler<DialogOnPhraseStarted>,
                                &setHandler<DialogOnPhraseStarted>)
                      .property("onPhraseFinished", &getHandler<DialogOnPhraseFinished>,
                                &setHandler<DialogOnPhraseFinished>)
                      .property("onSubtitleStarted", &getHandler<DialogOnSubtitleStarted>,
                                &setHandler<DialogOnSubtitleStarted>)
                      .property("onSubtitleFinished", &getHandler<DialogOnSubtitleFinished>,
                                &setHandler<DialogOnSubtitleFinished>)
                      .property("dont_restore_camera", &getDontRestore, &setDontRestore)];
}
