// Every protocol of the runtime, for code that speaks several.
#pragma once
#include <vq/sys/proto/dataspace.hpp>
#include <vq/sys/proto/debug_obj.hpp>
#include <vq/sys/proto/dma_space.hpp>
#include <vq/sys/proto/event.hpp>
#include <vq/sys/proto/goos.hpp>
#include <vq/sys/proto/inhibitor.hpp>
#include <vq/sys/proto/itas.hpp>
#include <vq/sys/proto/namespace.hpp>
#include <vq/sys/proto/parent.hpp>
#include <vq/sys/proto/rm.hpp>
#include <vq/sys/proto/scheduler.hpp>
