// Quorvel: the offline signer. No network access, by design.
#include "shell/app.hpp"

int main(int argc, char** argv) { return quorvel::shell::run(argc, argv); }
