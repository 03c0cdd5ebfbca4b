// Keeps the login's secrets out of the process list: any local user can read
// /proc/PID/cmdline for as long as the relay runs.
#ifndef BELQUIN_RELAY_SECRET_ARGUMENTS_H
#define BELQUIN_RELAY_SECRET_ARGUMENTS_H

#include "arguments.h"

// Overwrites in place, with 'x', the values of the pass-through arguments
// "--password=", "--challenge=" and "--nt-response=", and the whole element
// after a bare "--password" or "--challenge". An element that holds one of
// the relay's own settings (an option value behind a long option) is left
// alone: the transfer and the reports still read it. Call it once the JSON
// body and the syslog line's head are built.
void hide_secret_arguments(split_arguments split, const arguments &args);

#endif
