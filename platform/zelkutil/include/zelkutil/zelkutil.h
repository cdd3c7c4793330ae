#pragma once
// The utility library's whole interface.
#include <zelkutil/base64.h>
#include <zelkutil/clock.h>
#include <zelkutil/einstellungen.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>
#include <zelkutil/inflater.h>
#include <zelkutil/logger.h>
#include <zelkutil/random.h>
#include <zelkutil/service.h>
#include <zelkutil/text.h>
