// The voice benchmark's burst mode (VoiceBurst.cpp).
#pragma once

#include <QString>
#include <cstdint>
#include <string>

// The driver: one run on an idle disk, one beside a process appending and fsyncing in a loop.
int RunBurst(const char* self, int seconds, int channels, const std::string& root);
// The measured server child ("burst-server") and the disk-busy child ("diskhog").
int BurstServer(int channels, const QString& dir, uint16_t pbxPort);
int DiskHog(const QString& dir);
