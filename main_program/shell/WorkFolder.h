#pragma once

#include <QSharedPointer>
#include <QString>

class QWidget;

namespace platform {
class StorageProbe;
}
namespace pm {
class Engine;
struct WorkspaceHolder;
}

// The name of the work folder made by default, and how many numbered
// variants ("olvanedata1" … "olvanedata99") are tried after it.
constexpr int kWorkFolderNameTries = 100;
QString defaultWorkFolderName();

// Picks and creates the default work folder: on each fixed volume that is not
// on a USB bus, the first free name of "olvanedata", "olvanedata1", … is
// created; the volume with the most bytes available wins (the first listed on
// a tie). Folders made for the volumes that lost are removed again; only
// folders made here, only when still empty, never with contents. Returns the
// cleaned path of the folder kept, or empty when no volume yields one.
QString chooseDefaultWorkFolder(const platform::StorageProbe &probe);

// Whether a login id may stand as one folder name: not empty, not "." or
// "..", and without a path separator.
bool isPlainFolderName(const QString &name);

// The login id of the signed-in account (empty before a login).
QString signedInLoginId();

// The workspace of the signed-in account under a work folder: root +
// separator + login id; empty (with a log line) when the login id cannot be a
// folder name.
QString accountWorkspacePath(const QString &root, const QString &loginId);

// Opens the workspace at a folder through the process-wide engine facade
// (pm::EnginePublic), which creates the folder and its databases and makes it
// the program's current workspace. False when the folder cannot be made or
// its database cannot be opened (the facade then also emits workspaceFailed
// and answers isEnabled false); an empty folder opens nothing.
bool openWorkspace(const QString &folder);
// Why the workspace just given to openWorkspace is not open because another
// program (the headless road, another copy of this program) holds it, for
// the user; empty when that is not why.
QString workspaceInUseText();
// The same for a workspace root and the program that holds it.
QString workspaceInUseText(const QString &workspace, const pm::WorkspaceHolder &holder);
// Shows that text in a box over the window, without waiting for it.
void showWorkspaceInUse(QWidget *window, const QString &text);
// Whether the workspace just given to openWorkspace is not open because its
// disk is full.
bool workspaceOnFullDisk();
// What the user is told of a workspace that a full disk keeps from opening:
// the full disk and the workspace, then advice (what to do).
QString workspaceOnFullDiskText(const QString &workspace, const QString &advice);
// The facade's current workspace engine; null until a workspace was set.
QSharedPointer<pm::Engine> currentWorkspaceEngine();
// Releases the current workspace engine's databases, batches and upload
// thread (before the application object goes, at the end of a test); the
// facade then answers as without a usable workspace until the next
// openWorkspace.
void closeWorkspace();
