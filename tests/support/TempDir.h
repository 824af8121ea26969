#pragma once
// A private temporary folder per test (0700, in shortTempRoot()), with the data folder and runtime
// folder pointed into it.

#include <QString>
#include <QTemporaryDir>

namespace tarnwick::test {

// The folder test folders are made in: /tmp where it can be written, whatever TMPDIR names, else
// TMPDIR. A deep TMPDIR would push the sockets made inside past the 107 bytes a Unix socket's
// path holds, and a private one (mode 0700) would keep out the other user some tests run a core
// as.
QString shortTempRoot();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    // Sets TARNWICK_DATA_DIR and TARNWICK_RUNTIME_DIR to folders inside this one for the
    // lifetime of the object, so nothing outside it is touched.
    void redirectAppFolders();

    static void writeFile(const QString& path, const QByteArray& contents);
    static QByteArray readFile(const QString& path);

private:
    QTemporaryDir dir_;
    bool redirected_ = false;
    QByteArray oldData_, oldRuntime_;
};

} // namespace tarnwick::test
