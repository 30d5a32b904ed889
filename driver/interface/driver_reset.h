#pragma once

namespace zorv {

// Tears down the link form and puts every table back to its load state, as
// if the library had just been loaded. Tests only.
void resetDriverForTests();

}  // namespace zorv
