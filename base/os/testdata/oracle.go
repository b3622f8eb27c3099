// Prints Go's texts for the Linux errno values and signals, one a line:
// "errno <n> <text>" and "signal <n> <text>".
package main

import (
	"fmt"
	"syscall"
)

func main() {
	for n := 1; n < 134; n++ {
		fmt.Printf("errno %d %s\n", n, syscall.Errno(n).Error())
	}
	for n := 1; n < 65; n++ {
		fmt.Printf("signal %d %s\n", n, syscall.Signal(n).String())
	}
}
