#pragma once
// Placeholder: the spinner widget.
