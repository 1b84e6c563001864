#include "application_environment.h"

#include <QApplication>

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment<QApplication>);

}  // namespace
