#include "application_environment.h"

#include <QCoreApplication>

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment<QCoreApplication>);

}  // namespace
