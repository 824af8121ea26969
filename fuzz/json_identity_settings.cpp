// "identity-settings.json": the signed envelope and the bare record of earlier versions; an
// envelope written for a record reads back as the same record and signature.
#include "common/identity/IdentityEnvelope.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    std::optional<IdentitySettings> record;
    QString signature = QStringLiteral("sig");
    if (const auto envelope = identity::decodeEnvelope(bytes)) {
        record = envelope->d;
        signature = envelope->s;
    } else {
        record = identity::decodeBareRecord(bytes);
    }
    if (!record)
        return 0;
    identity::identitySignature(*record, "key");
    const auto again = identity::decodeEnvelope(identity::encodeEnvelope(*record, signature));
    fuzz::require(again.has_value(), "a written envelope reads back");
    fuzz::require(again->d == *record && again->s == signature, "the same record and signature");
    fuzz::require(identity::canonicalIdentityBytes(again->d) == identity::canonicalIdentityBytes(*record),
                  "the same signed bytes");
    return 0;
}
