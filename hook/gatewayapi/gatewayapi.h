// The daemon gateway's wire records, all in one include.
#pragma once

#include "hook/gatewayapi/codec.h"
#include "hook/gatewayapi/events.h"
#include "hook/gatewayapi/requests.h"
#include "hook/gatewayapi/streams.h"
