/*
 * Sorts the outcome of one "/version" request into the status to show and the "enabled" change,
 * touching no state itself.
 */
#include "menubar/controller/operations/CoreRunControl.h"

#include "common/coreapi/ClashAPIError.h"

namespace tarnwick::controller {

VersionCheckOutcome versionCheckOutcome(const std::optional<QString>& version, std::exception_ptr error) {
    if (!error)
        return {api::ConnectionStatus::connected(), true, version};
    // An exception_ptr can't be inspected directly, so it is rethrown here to pick the outcome by
    // type.
    try {
        std::rethrow_exception(error);
    } catch (const api::ClashAPIError& failure) {
        using Case = api::ClashAPIError::Case;
        if (failure.errorCase() == Case::socketError || failure.errorCase() == Case::connectionFailed)
            return {api::ConnectionStatus::disconnected(), false, std::nullopt};
        // An error of another case, such as an answer the client rejected, keeps "enabled"
        // unchanged through the empty optional.
        return {api::ConnectionStatus::error(failure.text()), std::nullopt, std::nullopt};
    } catch (...) {
        // Whatever else failed says nothing about whether the core runs.
    }
    return {api::ConnectionStatus::disconnected(), std::nullopt, std::nullopt};
}

} // namespace tarnwick::controller
