#include "lib/run.h"

int main() { return tarnoveli::shell::run(); }
