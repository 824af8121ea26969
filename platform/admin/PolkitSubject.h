#pragma once
// How polkit names a process when asked whether it may do something ("pkcheck --process"):
// "<pid>,<start time>,<uid>", the start time being field 22 of /proc/<pid>/stat, so that a new
// process under a reused id is not taken for the one that was authorised.

#include <QByteArray>
#include <QString>

namespace tarnwick::platform {

// The subject of process `pid` owned by `uid`, from the text of its /proc/<pid>/stat; the pid
// alone when that text holds no start time.
QString polkitProcessSubject(qint64 pid, const QByteArray& stat, uint uid);

// This process's subject.
QString polkitSubjectOfThisProcess();

} // namespace tarnwick::platform
