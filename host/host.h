// Everything an operator uses of the host.
#pragma once

#include "host/archive.h"
#include "host/document.h"
#include "host/gdi.h"
#include "host/object.h"
#include "host/operator.h"
#include "host/preview.h"
#include "host/registry.h"
#include "host/tags.h"
