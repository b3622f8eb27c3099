#include "ruvo/secrets.h"

#include <thread>

#include "base/strconv.h"
#include "ruvo/application.h"
#include "ruvo/launch.h"

namespace ruvo {

namespace {

// Runs keychain work off the main thread once the application runs: the
// main thread keeps pumping the event loop while a background task works.
template <typename T>
T offMain(std::function<T()> work) {
  Application& app = currentApp();
  MainLoop& loop = app.loop();
  if (!loop.isMainThread() || !app.initialized() || loop.stopped()) return work();
  auto ch = std::make_shared<ResultChan<T>>();
  // Joined on return: by then it has delivered and is ending.
  std::jthread worker([&loop, ch, work = std::move(work)] { deliver(loop, *ch, work()); });
  return await(loop, *ch);
}

// Keeps the application's count of keychain writes under way while it
// lives, so that a forced stop does not end the process in the middle of
// one.
class writeUnderWay {
 public:
  explicit writeUnderWay(Application& app) : app_(app) { app_.secretWriteBegan(); }
  ~writeUnderWay() { app_.secretWriteEnded(); }
  writeUnderWay(const writeUnderWay&) = delete;
  writeUnderWay& operator=(const writeUnderWay&) = delete;

 private:
  Application& app_;
};

}  // namespace

base::Error checkSecretName(const std::string& kind, const std::string& name) {
  if (name.empty()) return base::Errorf("ruvo: empty secret {}", kind);
  if (name.size() > SecretsModule::MaxNameSize)
    return base::Errorf("ruvo: secret {} has {} bytes, more than {}", kind, name.size(),
                        SecretsModule::MaxNameSize);
  if (name.find('\0') != std::string::npos)
    return base::Errorf("ruvo: secret {} {} contains NUL", kind, base::Quote(name));
  return {};
}

base::Error wrapSecretErr(const base::Error& err) {
  if (!err || err == ErrSecretNotFound()) return err;
  return base::Error::WithCause("ruvo: secrets: " + err.Message(), err);
}

base::Result<std::string> SecretsModule::serviceName() const {
  if (!service_.empty()) {
    if (base::Error e = checkSecretName("service", service_)) return e;
    return service_;
  }
  return appID();
}

base::Result<std::string> SecretsModule::check(const std::string& key) const {
  if (base::Error e = checkSecretName("key", key)) return e;
  return serviceName();
}

base::Error SecretsModule::Set(const std::string& key, const platform::Bytes& value) const {
  auto service = check(key);
  if (!service.ok()) return service.error();
  if (value.size() > MaxSecretSize)
    return base::Errorf("ruvo: secret {} has {} bytes, more than MaxSecretSize ({})",
                        base::Quote(key), value.size(), MaxSecretSize);
  std::string svc = *service;
  writeUnderWay writing(currentApp());
  return wrapSecretErr(offMain<base::Error>([svc, key, value] {
    return currentApp().loop().backend().Secrets().SetSecret(svc, key, value);
  }));
}

base::Result<platform::Bytes> SecretsModule::Get(const std::string& key) const {
  auto service = check(key);
  if (!service.ok()) return service.error();
  std::string svc = *service;
  auto r = offMain<base::Result<platform::Bytes>>([svc, key]() -> base::Result<platform::Bytes> {
    return currentApp().loop().backend().Secrets().Secret(svc, key);
  });
  if (!r.ok()) return wrapSecretErr(r.error());
  return r;
}

base::Error SecretsModule::Delete(const std::string& key) const {
  auto service = check(key);
  if (!service.ok()) return service.error();
  std::string svc = *service;
  writeUnderWay writing(currentApp());
  return wrapSecretErr(offMain<base::Error>([svc, key] {
    return currentApp().loop().backend().Secrets().DeleteSecret(svc, key);
  }));
}

}  // namespace ruvo
