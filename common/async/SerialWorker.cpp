#include "common/async/SerialWorker.h"

namespace tarnwick::async {

SerialWorker::SerialWorker(const QString& name) {
    thread_.setObjectName(name);
    thread_.start();
}

SerialWorker::~SerialWorker() {
    thread_.quit();
    thread_.wait();
}

} // namespace tarnwick::async
