/*
 * Runs the shell with no test options; exits 0 or 101.
 */
#include "lib/run.h"

int main() { return tarnoveli::shell::exit_code(tarnoveli::shell::run()); }
