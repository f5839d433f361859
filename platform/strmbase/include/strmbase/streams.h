// The whole filter framework.
#pragma once

#include "strmbase/allocator.h"
#include "strmbase/dshow.h"
#include "strmbase/factory.h"
#include "strmbase/filter.h"
#include "strmbase/lock.h"
#include "strmbase/media_type.h"
#include "strmbase/transform.h"
#include "strmbase/unknown.h"
