#pragma once
// Placeholder: the window's design metrics.
struct DesignSpecs {
};
