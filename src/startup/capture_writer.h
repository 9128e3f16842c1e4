// Starting and ending the capture's writer (Windows only).
#pragma once

// On the worker, before the hooks go live, when CaptureTrace is on: opens the log and the
// capture file, arms the queue and starts the writer thread, whose first write is the header
// (a slow disk holds the hooks back for no write). Any failure is a log line and no capture;
// the game goes on.
void StartCapture(char host);

// The hooks could not be made live, so no frame can come: capture stops, the writer ends and
// the file, which holds only its header, is removed. A log line says so.
void AbandonCapture();

// At process exit (the load entry's detach): writes what is still queued and closes the file,
// all of it within kCaptureExitBudgetMs (capture/capture_drain.h) however slow the disk.
void FinishCapture();
