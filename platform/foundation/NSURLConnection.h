#pragma once
// Loading of one request through URLLoader (the shared URL cache is asked first for a GET).
// The block form calls its handler on the given operation queue; the object form tells its
// delegate on the main run loop.
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSOperationQueue.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLResponse.h"

class NSURLConnection;

// What a connection in the object form reports, in this order: the response, its data, then
// the end; or a failure instead. All on the main run loop.
class NSURLConnectionDelegate {
 public:
  virtual ~NSURLConnectionDelegate() = default;
  virtual void connectiondidReceiveResponse(NSURLConnection&, Ref<NSURLResponse>) {}
  virtual void connectiondidReceiveData(NSURLConnection&, Ref<NSData>) {}
  virtual void connectionDidFinishLoading(NSURLConnection&) {}
  virtual void connectiondidFailWithError(NSURLConnection&, Ref<NSError>) {}
};

class NSURLConnection : public NSObject {
 public:
  // After a failure the response and data are none and the error is set; otherwise the error is
  // none and the data is the whole body (empty, not none, for an empty body).
  using CompletionHandler = std::function<void(Ref<NSURLResponse>, Ref<NSData>, Ref<NSError>)>;

  // The queue is kept alive until the handler has run on it.
  static void sendAsynchronousRequestqueuecompletionHandler(Ref<NSURLRequest> request,
                                                            Ref<NSOperationQueue> queue,
                                                            CompletionHandler handler);
  // Loads on the calling thread; the response and error go to the out-parameters when given.
  static Ref<NSData> sendSynchronousRequestreturningResponseerror(Ref<NSURLRequest> request,
                                                                  Ref<NSURLResponse>* response,
                                                                  Ref<NSError>* error);

  // The object form: the delegate is not owned. Call start() unless startImmediately.
  static Ref<NSURLConnection> connectionWithRequestdelegate(
      Ref<NSURLRequest> request, std::weak_ptr<NSURLConnectionDelegate> delegate,
      bool startImmediately = true);
  NSURLConnection(Ref<NSURLRequest> request, std::weak_ptr<NSURLConnectionDelegate> delegate);
  // The connection keeps itself alive until its delegate has been told the outcome.
  void start();
  // No delegate call follows a cancel made on the main thread.
  void cancel();
  const Ref<NSURLRequest>& originalRequest() const { return request_; }

 private:
  Ref<NSURLRequest> request_;
  std::weak_ptr<NSURLConnectionDelegate> delegate_;
  std::mutex mutex_;
  std::uint64_t task_ = 0;
  bool started_ = false;
  bool cancelled_ = false;
};
