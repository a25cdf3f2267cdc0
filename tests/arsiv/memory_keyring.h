// A keyring for the window's tests: entries in a map the test reads, in place of the Secret Service.
#pragma once

#include <QString>
#include <functional>
#include <map>

#include "arsiv/password.h"

struct MemoryKeyring : arsiv::Keyring {
  std::map<QString, QString>* entries;
  explicit MemoryKeyring(std::map<QString, QString>* e) : entries(e) {}
  void Read(const QString& user, std::function<void(QString, bool, QString)> done) override {
    const auto it = entries->find(user);
    done(it == entries->end() ? QString() : it->second, true, {});
  }
  void Write(const QString& user, const QString& password) override { (*entries)[user] = password; }
  void Remove(const QString& user) override { entries->erase(user); }
};
