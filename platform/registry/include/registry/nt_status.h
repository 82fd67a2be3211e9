// Kernel status codes returned by the registry calls; negative means failure.
#pragma once

#include "kernel/ntstatus.h"
