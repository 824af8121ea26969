#pragma once
// Turns reply bodies into what the control-API operations return, where that is more than
// decoding one record: the sample picked from a "/traffic" or "/memory" read and the providers'
// subscription figures.

#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/api/SampleRecords.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace tarnwick::api {

// Of the non-blank lines (spaces and tabs trimmed), the first that decodes with a non-zero
// rate, else the first line if it decodes, else the whole body as one sample (which may throw
// json::JsonDecodeError).
TrafficResponse pickTrafficSample(const QByteArray& body);

// The same for memory samples: the first with `inuse` or `oslimit` above zero, else the first
// line if it decodes, else the whole body.
MemoryResponse pickMemorySample(const QByteArray& body);

// The figures of each provider whose vehicle type is exactly "HTTP" and that carries
// subscription info, named by the key the reply lists it under, in ascending key order.
// Throws json::JsonDecodeError.
QList<ProviderSubscriptionInfo> decodeProviderSubscriptions(const QByteArray& body);

} // namespace tarnwick::api
